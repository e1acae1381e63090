#pragma once
// What a saved file holds of the document, to tell whether the document is still that: the
// engine's change count it was written from (strokes, patches added or moved, forced edges laid,
// the cut-out made) and a record of what changes without counting (blending, a patch's settings,
// edge-finding values, an edge's width). Taken as the document is captured for the file and
// kept only once the file is written. GUI thread.

#include <QVariantList>

class GmModel;

class SavedState {
public:
    // Nothing saved: no document is that.
    SavedState() = default;

    // The cut-out of the document as it stands, which a cut-out save writes once it is current.
    static SavedState ofCutout(GmModel* model);
    // The document as a project holds it, with the change count its file holds: the commands
    // that left the worker for a project written now, all that were asked for when one is loaded.
    static SavedState ofProject(const GmModel* model, int changeCount);

    bool isSet() const { return m_kind != None; }
    // The change count; 0 when nothing was saved.
    int stamp() const { return m_stamp; }
    // Nothing changed in the document since, of what the file holds.
    bool holds(GmModel* model) const;

private:
    enum Kind { None, Cutout, Project };
    SavedState(Kind kind, int stamp, QVariantList record);

    Kind m_kind = None;
    int m_stamp = 0;
    QVariantList m_record;
};
