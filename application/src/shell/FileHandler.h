#pragma once
// Where images and projects enter and leave the program: the Open dialog, paths from the
// command line, the operating system and the recent menus, the installation of a source
// image into the document, saving the cut-out as PNG or TIFF, and the project files. Keeps
// the recent-files and recent-projects lists. One per main window, reached process-wide
// through instance().

#include "document/ProjectStreamCheck.h"
#include "shell/SavedState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class DravikCommand;
class KsMainWindow;
class KsSourceImage;
class QFile;
class QFileDevice;
class QTimer;
class QWidget;

class FileHandler : public QObject {
    Q_OBJECT
public:
    // Reads the recent lists as stored, and becomes the process-wide handler. The window
    // (which may be null) is not owned.
    explicit FileHandler(KsMainWindow* mainWindow);
    ~FileHandler() override;

    // Null while no handler exists.
    static FileHandler* instance();

    static const QString projectSuffix;
    static const int maxRecentEntries = 5;
    // The project container: magic, version, image fingerprint, then the document map.
    static constexpr qint32 projectMagic = 0x08E11602;
    static constexpr qint32 projectVersion = 11;
    // Cut-out formats, as KsSourceImage's file kinds.
    enum CutoutFormat { CutoutPng = 1, CutoutTiff = 2 };

    // The image's identity in a project: the low 16 bits of its checksum, 0 without one.
    static quint16 fingerprint(const KsSourceImage* image);

    const QList<int>& projectVersions() const { return m_projectVersions; }
    const QString& cutoutPath() const { return m_cutoutPath; }
    int cutoutFormat() const { return m_cutoutFormat; }
    const QString& projectPath() const { return m_projectPath; }
    int cutoutSavedStamp() const { return m_cutoutSaved.stamp(); }
    int projectSavedStamp() const { return m_projectSaved.stamp(); }
    // The document is as the last cut-out save, or the last project save or load, left it, in
    // everything that file holds.
    bool isSaved() const;
    // A project was saved or loaded for the open document: its settings are work of their own,
    // though they make no step the user could undo.
    bool hasSavedProject() const { return m_projectSaved.isSet(); }
    const QStringList& recentFiles() const { return m_recentFiles; }
    const QStringList& recentProjects() const { return m_recentProjects; }

    // Opens a path that names a project (exactly the project suffix) or an image, once the
    // current work may be dropped. A host launch takes no image this way.
    void loadFile(const QString& path);
    // Reads the image file and installs it; a file that cannot be read is reported by the
    // reader and leaves the document as it was.
    bool loadImage(const QString& path);
    // Opens the project file as the document; an empty path re-reads the current project.
    // The project path, the last folder and the recent projects change only when the file
    // was loaded; a refused file is reported and leaves the open document as it was.
    virtual bool loadProject(const QString& path = QString());
    // Reads and checks the whole container, then replaces the document. Reports a refusal.
    bool loadProject(QFile& file);
    // Writes the container from the document as it is now (the cut-out waited for by the
    // caller), on this thread; false when the device did not take all of it.
    bool saveProject(QFileDevice& file);
    // A project file is being written (off the window's thread, the window answering).
    bool isWritingProject() const { return m_projectWrite != nullptr; }
    // What a request to let the document go finds once the project write it waited for ended.
    enum class WriteWait {
        // None was under way, or its file is in place: the request goes on.
        Ended,
        // The file it waited for is not in place (the write failed or was canceled): the
        // document is as unsaved as it was before Save Project.
        NotWritten,
        // Another request waits already: this one is carried out once that one has ended.
        Deferred,
    };
    // Before the document may go: the project write under way, if any, ends first, the window
    // answering meanwhile, so that the file the user asked for is in place (or its own Cancel
    // stopped it). A request made while another already waits is carried out by again, in the
    // order made, once the one that waits has ended (not after the window took a close).
    WriteWait finishProjectWrite(std::function<void()> again);
    // The document is as the last project save or load left it.
    bool isSavedInProject() const;
    // Called on the thread that writes a project once its file has been begun, before the
    // pictures are compressed. Tests hold the write there.
    static void setProjectWriteHook(std::function<void()> hook);

    // The Save As dialog from the default name (or the last cut-out's file), then the write in
    // the format the name's suffix gives.
    bool saveCutoutAs(const QString& defaultName);
    // Writes the cut-out of the document as it stands to the cutout path in the cutout format,
    // making it first when it is not current; a failed write is reported.
    bool saveCutout();
    // The Open dialog for an image; the chosen file's folder becomes the start folder of the
    // next one at once. Empty when cancelled.
    QString askImageFilename(QWidget* parent = nullptr);

    // Records the image's file in the recent files, then installs it. On false the images are
    // still the caller's; on true they are the document's.
    bool setSourceImage(KsSourceImage* image, KsSourceImage* cutout);
    // Makes the image the document's source image. Refuses (false, images still the caller's)
    // while the engine is still starting on the previous one, and takes no image that is not
    // valid. The cut-out image may be null.
    bool installSourceImage(KsSourceImage* image, KsSourceImage* cutout);

    // Puts the project file first in the recent projects; announces a change.
    bool addRecentProject(const QString& path);
    // Puts the existing file's canonical path first in the list, at most five entries, and
    // stores the list under the key. False, with nothing written, when there is no such file
    // or it is first already.
    static bool addToRecentList(const QString& path, QStringList& list, const QString& key);

public slots:
    void fileOpenSlot();
    void fileCloseSlot();
    // Save and Save As of the cut-out; false when nothing was written.
    bool fileSaveSlot();
    bool fileSaveAsSlot();
    void projectSaveSlot();
    void projectSaveAsSlot();
    void projectLoadSlot();
    void projectRevertSlot();
    // A new image, or none: the next cut-out Save asks where to write.
    void imageChangedSlot(const KsSourceImage* image);
    // Entries of the recent menus: they ask before the current work is dropped.
    void recentFileChosenSlot(const QString& path);
    void recentProjectChosenSlot(const QString& path);

signals:
    void recentFilesChanged(const QStringList& files);
    void recentProjectsChanged(const QStringList& projects);
    // A project write has ended, its outcome told and recorded; written when its file is in
    // place.
    void projectWriteEnded(bool written);

private:
    // The main window's close check; true without a window. again repeats the request when it
    // is put off behind another that waits for a project write.
    bool discardCheck(std::function<void()> again) const;
    // "File is not of the correct format" for a project file that was read and refused.
    void refuseFormat(const QString& fileName) const;
    // "Could not open file" for a project file that cannot be opened or read, with the reason
    // when there is one.
    void refuseOpen(const QString& fileName, const QString& reason = QString()) const;
    // The length of the document value that follows the container's header, as the stream
    // check finds it, and the pictures it holds; -1 when it is not a document of ours. The file
    // stays where it was.
    static qint64 checkedDocumentLength(QFile& file, QList<ProjectStreamCheck::Picture>& pictures);
    QString openImageDialog(QWidget* parent, const QString& filter) const;
    bool addRecentFile(const QString& path);
    // What a project file is written from, taken on the window's thread at one moment: the
    // document, its image's fingerprint, and the change count that the document holds, which
    // becomes the project saved stamp once the file is in place. Not complete when memory ran
    // short for it.
    struct ProjectCapture {
        QVariant document;
        quint16 fingerprint = 0;
        // What the file holds, with the change count of the document taken.
        SavedState saved;
        bool complete = false;
    };
    ProjectCapture captureProject() const;
    // The file holds the capture: the document is saved as of its stamp.
    void markProjectSaved(const ProjectCapture& capture);
    struct ProjectWrite;
    // Writes the document as it is now to the path through a temporary file, which replaces
    // the old file only when whole, off the window's thread: the window answers meanwhile and
    // a dialog shows the progress, whose Cancel stops the write. Changes made meanwhile are not
    // in the file. A document closed or replaced meanwhile stops it too. On success the file
    // becomes the project (and a recent one when asked) and the document is marked saved.
    bool saveProjectFile(const QString& path, bool addToRecent);
    enum SavedFile { CutoutFile, ProjectFile };
    // The engine works on its worker: before a save writes, the commands that change what it
    // writes and that run or wait as it is asked are waited for (the cut-outs for a cut-out,
    // every change of the document for a project). False, with the refusal naming the file
    // in the status bar, when they did not finish or the document was replaced meanwhile:
    // nothing is written then. A replaced document is also told in a message box. By value:
    // the cut-out path is cleared when another document comes in during the wait.
    // With queuedToo, every command but the edge analysis that runs or waits as it is asked is
    // waited for too. An empty path: asked before a file was named.
    bool readyToSave(SavedFile kind, QString path, bool queuedToo = false);
    // Whether the document has Keep or Delete marks and found edges to cut out, once the
    // commands that may still bring its marks to the engine have run (in the same wait).
    // Tells the user when there is nothing, naming the file unless the path is empty; false
    // also when the wait did not finish.
    bool anythingToCutOut(const QString& path);
    // Makes the cut-out of the document as it stands unless it is current, in the same wait;
    // false, with nothing to write, when it could not be made or the user cancelled it.
    bool cutoutReadyToSave(const QString& path);
    // Writes the cut-out of the document as it stands to the file in the format (a
    // CutoutFormat), as saveCutout does. By value: the cutout path is cleared when another
    // document comes in while the save waits.
    bool saveCutoutTo(QString path, int format);
    // Saves the document to the file once it is ready; the file becomes the project only when
    // it holds the document. By value: the project path may change while the save waits.
    bool saveProjectTo(QString path, bool addToRecent = false);
    void setProjectPath(const QString& path);
    void showStatus(const QString& message) const;
    // The next request put off behind one that waited for a project write, once that one has
    // ended; the rest follow in turn.
    void carryOutDeferredRequest();
    // A name the program changed after the dialog may name a file the user never chose to
    // replace: asks. False when the user keeps the file.
    bool replaceAllowed(const QString& path, const QString& title) const;
    // A name from the dialog that names a folder is refused at once, with the reason, before
    // anything is made or asked for it. False then.
    bool mayWriteTo(const QString& path, SavedFile kind) const;
    // Every engine command but the edge analysis: those that change what a file holds.
    static bool isNoAnalysis(const DravikCommand* command);
    // A command other than the edge analysis runs or waits on the engine's worker.
    static bool changeOfFilesPending();
    static int changeCounter();
    // The change count of the document as it is written now: changes still on the worker are
    // not in the file.
    static int finishedChangeCount();
    // The engine is still starting on an image: starting its library or its session.
    static bool engineStarting();

    QList<int> m_projectVersions;
    KsMainWindow* m_mainWindow;
    QString m_cutoutPath;
    int m_cutoutFormat = 1;
    QString m_projectPath;
    // The written cut-out as made, not the document at the save: a change made after the
    // cut-out is not in its file and keeps the close check asking.
    SavedState m_cutoutSaved;
    SavedState m_projectSaved;
    // A loaded project's session may open only once the engine has let the old one go; the
    // commands that restore the document are submitted then and are no change of the user's.
    bool m_stampWhenSessionOpens = false;
    QStringList m_recentFiles;
    QStringList m_recentProjects;
    // The project write under way, if any.
    ProjectWrite* m_projectWrite = nullptr;
    // A request to let the document go waits for that write.
    bool m_awaitingProjectWrite = false;
    // Requests made while one waited, carried out in turn once it has ended: when no event loop
    // deeper than the one it was made in runs (its own question or dialog).
    QList<std::function<void()>> m_deferredRequests;
    int m_deferredLoopLevel = 0;
    QTimer* m_deferredTimer = nullptr;
    // The write that the deferred requests waited for left no file.
    bool m_deferredAfterUnwritten = false;
    // A deferred request that waited for a write left without its file is being carried out.
    bool m_carryingOutUnwritten = false;
};
