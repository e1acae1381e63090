/*
 * Keeps a process-wide registry of live library, session and image handles and builds the sessions
 * that classify an RGBA image's pixels into status bytes. Every public handle is looked up in the
 * registry under one mutex, and EntryClaim then sets the owning library's busy flag, so a second
 * entry on a busy library is refused rather than run alongside. markDead flags a library whose
 * state can no longer be relied on. DvInSession wraps an IiClassification over an image view;
 * sub-sessions view a patch of their parent and work on private status copies, exchanged through
 * setStatusInSession and setStatusInParent. Each operation runs through runOperation, which opens
 * an undo step and takes it back on cancel or lack of memory.
 */
#include "session/session.h"

#include "session/scale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <unordered_map>

using classification::Bytes;
using classification::Rect;
using classification::RgbaView8;
using corvath::utility::IntPair;

namespace dravik {

namespace {

// Saturates rather than wraps: 3,000,000,000 becomes INT_MAX and -3,000,000,000 becomes INT_MIN.
int clampToInt(long long v) { return int(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// The inclusive rectangle, rows first, of an area given as left, top, width and height.
Rect rectOf(int left, int top, int width, int height)
{
    // The sums run in long long so that a top or left near INT_MAX saturates instead of
    // overflowing. For example, left 10, top 5, width 3 and height 2 give {5, 10, 6, 12}, with
    // rows 5 to 6 and columns 10 to 12.
    return {top, left, clampToInt((long long)top + height - 1), clampToInt((long long)left + width - 1)};
}

} // namespace

namespace {

// One registry entry: the kind the pointer was registered as, and the library it belongs to.
struct LiveHandle {
    HandleKind kind;
    DvLibrary* library;
};

// The one mutex guards the map and also every read or write of a library's busy and dead flags in
// this file.
struct HandleRegistry {
    std::mutex lock;
    std::unordered_map<const void*, LiveHandle> live;
};

// A function-local static is built on first use with thread-safe initialisation, so it exists
// before any handle is registered.
HandleRegistry& registry()
{
    static HandleRegistry r;
    return r;
}

// The library of a live handle of that kind, or null; the registry's lock must be held.
DvLibrary* liveLibraryOf(const void* handle, HandleKind kind)
{
    if (!handle)
        return nullptr;
    const auto& live = registry().live;
    const auto found = live.find(handle);
    // A pointer registered under another kind yields null, so an image handle passed as a session
    // is rejected instead of being misread.
    return found != live.end() && found->second.kind == kind ? found->second.library : nullptr;
}

// Images have no dead check: an image of a dead library still validates here, and the dead state
// is caught only when a session or library is checked.
DvResult checkImage(const DvImage* image)
{
    return liveLibraryOf(image, HandleKind::Image) ? DvOk : DvBadImage;
}

DvResult checkSession(const DvSession* session)
{
    const DvLibrary* library = liveLibraryOf(session, HandleKind::Session);
    if (!library)
        return DvBadSession;
    // An unknown session is reported as DvBadSession before its library's dead flag is considered.
    return library->dead ? DvLibraryDead : DvOk;
}

DvResult checkLibrary(const DvLibrary* library)
{
    if (!liveLibraryOf(library, HandleKind::Library))
        return DvBadLibrary;
    return library->dead ? DvLibraryDead : DvOk;
}

} // namespace

// A second registration of the same address replaces the first entry. Inserting into the map may
// throw, which the constructors below catch in order to undo their own bookkeeping.
void registerHandle(const void* handle, HandleKind kind, DvLibrary* library)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    registry().live[handle] = LiveHandle{kind, library};
}

// Erasing an address that was never registered does nothing.
void unregisterHandle(const void* handle)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    registry().live.erase(handle);
}

// The public validators take the lock themselves; the check helpers above expect it to be held
// already.
DvResult validateImage(const DvImage* image)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    return checkImage(image);
}

DvResult validateLibrary(const DvLibrary* library)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    return checkLibrary(library);
}

DvResult validateSession(const DvSession* session)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    return checkSession(session);
}

// Marks the session's library, so that library and every session of it then report DvLibraryDead.
// An unknown or already dead session changes nothing.
void markDead(const DvSession* session)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    if (checkSession(session) == DvOk)
        liveLibraryOf(session, HandleKind::Session)->dead = 1;
}

void markDead(DvLibrary* library)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    if (checkLibrary(library) == DvOk)
        library->dead = 1;
}

// Callers must hold the registry lock, which every caller in this file does, so the busy test and
// the set cannot interleave with another thread's claim. A busy library gets DvRefused at once;
// nothing waits.
DvResult EntryClaim::claim(DvLibrary* library)
{
    if (library->busy)
        return DvRefused;
    library->busy = true;
    m_claimed = library;
    return DvOk;
}

void EntryClaim::release()
{
    // Releasing a claim that holds nothing, or releasing twice, does nothing.
    if (!m_claimed)
        return;
    std::lock_guard<std::mutex> hold(registry().lock);
    m_claimed->busy = false;
    m_claimed = nullptr;
}

DvResult EntryClaim::library(DvLibrary* library)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    // A failing check is returned as it stands, so a dead or unknown library is never marked busy.
    if (const DvResult r = checkLibrary(library))
        return r;
    return claim(library);
}

DvResult EntryClaim::session(const DvSession* session)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    if (const DvResult r = checkSession(session))
        return r;
    return claim(liveLibraryOf(session, HandleKind::Session));
}

DvResult EntryClaim::image(const DvImage* image)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    if (const DvResult r = checkImage(image))
        return r;
    return claim(liveLibraryOf(image, HandleKind::Image));
}

// Both handles must be live, and then both must belong to the same library before that library is
// claimed.
DvResult EntryClaim::imageAndSession(const DvImage* image, const DvSession* session)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    if (const DvResult r = checkImage(image))
        return r;
    if (const DvResult r = checkSession(session))
        return r;
    DvLibrary* library = liveLibraryOf(session, HandleKind::Session);
    // Undo records keep views of the image's bytes, which another library may free.
    if (liveLibraryOf(image, HandleKind::Image) != library)
        return DvBadImage;
    return claim(library);
}

// Sessions are deleted from the top of each tree, since a session's destructor deletes its
// children and every destructor removes itself from library->sessions, so the loop ends once each
// tree is gone.
void destroyLibrary(DvLibrary* library)
{
    // A top session ends its sub-sessions before itself.
    while (!library->sessions.empty()) {
        DvInSession* s = *library->sessions.begin();
        while (s->parentSession())
            s = s->parentSession();
        delete s;
    }
    // Each image leaves the set as it is destroyed.
    const std::vector<DvInImage*> images(library->images.begin(), library->images.end());
    for (DvInImage* image : images)
        delete image;
    // Unregistered before the delete so no validator can find the library's address once it is
    // freed.
    unregisterHandle(library);
    library->magic = 0;
    delete library;
}

int bytesPerPixel(int pixelType)
{
    switch (pixelType) {
    case DvPixelStatus: return 1;
    case DvPixelRgba8: return 4;
    case DvPixelRgba16:
    case DvPixelRgba16H: return 8;
    // Any other pixel type gives 0.
    default: return 0;
    }
}

// Turns a selection placed at (left, top) into a clipped rectangle in image coordinates, rows
// first, plus a non-owning bitmap view when the selection carries bytes. For example, top 5, left
// 10, width 4 and height 3 give {5, 10, 7, 13}. Only coordinates past positionLimit are clipped.
AreaRecord areaOf(const DvSelection& selection)
{
    const DvImageDesc& d = selection.image;
    // Clipped to a square that no image reaches, so that the operations' sums and the bitmap's
    // bounds stay ints wherever the caller places it.
    const long long limit = positionLimit;
    const long long top = selection.top, left = selection.left;
    const long long x1 = std::clamp(top, -limit, limit), y1 = std::clamp(left, -limit, limit);
    const long long x2 = std::min(top + d.height - 1, limit), y2 = std::min(left + d.width - 1, limit);
    // No pixels, or a selection lying wholly beyond the limit, give an empty rectangle that ends
    // one before it starts: top 5 and left 10 give {5, 10, 4, 9}.
    if (d.width <= 0 || d.height <= 0 || x1 > x2 || y1 > y2)
        return {Rect{int(x1), int(y1), int(x1) - 1, int(y1) - 1}, std::nullopt};
    AreaRecord area{Rect{int(x1), int(y1), int(x2), int(y2)}, std::nullopt};
    if (d.data) {
        // Skips the rows and columns clipped off the start, x1 - top rows and y1 - left columns,
        // so the first byte matches the rectangle's top-left pixel.
        unsigned char* first = static_cast<unsigned char*>(d.data) + std::size_t(x1 - top) * d.stride +
                               std::size_t(y1 - left);
        // The view never frees the caller's buffer, so that buffer must outlive every use of
        // area.bitmap. Rows step by stride and columns by 1.
        Bytes bitmap(first, blitz::shape(int(x2 - x1 + 1), int(y2 - y1 + 1)), blitz::shape(long(d.stride), 1L),
                     blitz::neverDeleteData);
        // Reindexed so bitmap(x, y) takes the same image coordinates as the rectangle.
        bitmap.reindexSelf(blitz::TinyVector<int, 2>(int(x1), int(y1)));
        area.bitmap = bitmap;
    }
    return area;
}

bool readableSelection(const DvSelection& selection)
{
    const DvImageDesc& d = selection.image;
    // A selection with bytes passes only when each row's stride covers its width; selections
    // without bytes or without pixels always pass.
    return !d.data || d.width <= 0 || d.height <= 0 || d.stride >= unsigned(d.width);
}

// Picks the pair of masks handed to the classification's select from the new value, the match
// target and the mode. The tests run in order, so the first that fits wins: new value 2 with
// target 32 gives {32, 32} before the last test could give {15, 63}. New value 1 with target 0
// gives {15, 47} in mode 0 and {15, 63} otherwise.
SelectMasks selectMasks(unsigned char newValue, unsigned char matchTarget, int mode)
{
    const int s = newValue, t = matchTarget;
    if (s == 1 && t == 16)
        return {16, 16};
    if (s == 1 && t != 16 && t != 32)
        return {15, static_cast<unsigned char>(mode == 0 ? 47 : 63)};
    if (t == 16 || s == 16)
        return {16, 16};
    if (t == 32 || s == 32)
        return {32, 32};
    if (s == 2 || s == 4 || s == 8)
        return {15, 63};
    return {0, 0};
}

// Equal sizes give 1. Otherwise scaleFactor's answer is kept when it is 1, 2, 4 or 8; failing
// that, the ratio is measured between end pixels, rows first. For example, full height 1001 and
// status height 251 give 1000 / 250 = 4.0, hence 4.
int resolutionFactor(int fullWidth, int fullHeight, int statusWidth, int statusHeight)
{
    if (fullWidth == statusWidth && fullHeight == statusHeight)
        return 1;
    // The status image of a reduced session is made by the scaling entry: its factor holds.
    const int scaled = classification::scaleFactor(fullWidth, fullHeight, statusWidth, statusHeight);
    if (scaled == 1 || scaled == 2 || scaled == 4 || scaled == 8)
        return scaled;
    float r;
    if (statusHeight > 1)
        r = float(fullHeight - 1) / float(statusHeight - 1);
    else if (statusWidth > 1)
        r = float(fullWidth - 1) / float(statusWidth - 1);
    else
        r = float(std::max(fullWidth, fullHeight));  // one status pixel covers the whole image
    // Each accepted factor has a band of about ten percent around it; a ratio outside all three,
    // such as 3.0 or 0.5, falls through to 8.
    if (r > 0.9f && r < 1.1f)
        return 1;
    if (r > 1.8f && r < 2.2f)
        return 2;
    if (r > 3.6f && r < 4.4f)
        return 4;
    return 8;
}

bool factorRelatesSizes(int fullWidth, int fullHeight, int statusWidth, int statusHeight, int factor)
{
    if (factor < 1)
        return false;
    // Rounds up in 64 bits so full + factor - 1 cannot overflow. Width 1001 at factor 4 must match
    // a status width of 251.
    const auto reduced = [factor](int full) { return (std::int64_t(full) + factor - 1) / factor; };
    return reduced(fullWidth) == statusWidth && reduced(fullHeight) == statusHeight;
}

Rect maskArea(const DvArea* area, int width, int height)
{
    // The whole image, rows first; a null area stands for all of it.
    const Rect image{0, 0, height - 1, width - 1};
    if (!area)
        return image;
    return corvath::utility::intersect(rectOf(area->left, area->top, area->width, area->height), image);
}

// A first analysis, or a change to maxBits, percentile or texture, needs new envelopes. A change
// to one of the next seven variables reruns on the existing ones. Changes to any other variable,
// such as blendMode or the outline settings, need no analysis at all.
AnalysisWork analysisWork(bool unanalysed, const Variables& v)
{
    if (unanalysed || v.maxBits.changed() || v.percentile.changed() || v.texture.changed())
        return AnalysisWork::Rebuild;
    if (v.imageTol.changed() || v.featureTol.changed() || v.focus.changed() ||
        v.colourBits.changed() || v.interpolation.changed() || v.resolution.changed() ||
        v.overlap.changed())
        return AnalysisWork::Rerun;
    return AnalysisWork::None;
}

} // namespace dravik

using namespace dravik;

// ---------------------------------------------------------------------------------------------
// Status images

DvInImage::DvInImage(DvLibrary* library, int w, int h, bool registered)
    : DvImage{w, h, (unsigned(w) + 3u) & ~3u, DvPixelStatus, nullptr, handleMagic, 1, library},
      m_registered(registered)
{
    // Zero-filled rows, each of stride bytes; the stride rounds the width up to a multiple of 4,
    // so width 5 gives stride 8. The three extra bytes are room for moving data forward to an
    // m_alignment boundary below.
    const std::size_t bytes = std::size_t(h) * stride + 3;
    m_allocation.reset(new unsigned char[bytes]());
    const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(m_allocation.get());
    // With the allocation at address 1001 and an alignment of 4, the offset is (4 - 1) % 4 = 3; an
    // aligned address gets (4 - 0) % 4 = 0.
    data = m_allocation.get() + ((m_alignment - raw % m_alignment) % m_alignment);
    // Unregistered images, such as a sub-session's private status copies, stay out of the
    // library's set, so destroyLibrary never deletes them and their owner does.
    if (m_registered) {
        library->images.insert(this);
        try {
            registerHandle(static_cast<DvImage*>(this), HandleKind::Image, library);
        } catch (...) {
            // If registration throws, the set entry is removed again so the set never holds an
            // object that failed to construct.
            library->images.erase(this);
            throw;
        }
    }
}

DvInImage::~DvInImage()
{
    if (m_registered) {
        unregisterHandle(static_cast<DvImage*>(this));
        library->images.erase(this);
    }
    magic = 0;
}

Bytes DvInImage::bytes() const
{
    // A non-owning view of rows by columns, indexed from 0, valid only while this image lives.
    return Bytes(data, blitz::shape(height, width), blitz::shape(long(stride), 1L), blitz::neverDeleteData);
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

namespace {

RgbaView8 patchView(const RgbaView8& parent, const Rect& r)
{
    // The slice shares the parent's pixels; reindexing keeps the parent's coordinates, so the
    // patch's pixel (x, y) is the parent's pixel (x, y).
    RgbaView8 v = parent(blitz::Range(r.x1, r.x2), blitz::Range(r.y1, r.y2));
    v.reindexSelf(blitz::TinyVector<int, 2>(r.x1, r.y1));
    return v;
}

// The strength of a select as an int; values no int holds count as 0.
int truncatedStrength(float strength)
{
    // The negated test also rejects NaN. For example, 2.7 gives 2, -2.7 gives -2, and 3e9 or NaN
    // give 0.
    if (!(strength > float(INT_MIN) && strength < float(INT_MAX)))
        return 0;
    return int(strength);
}

// The class of the first marked pixel (Keep or Delete) in row order over the area, 0 when
// there is none.
unsigned char firstMarkedClass(const Bytes& status, const std::optional<Rect>& area)
{
    const Rect domain = corvath::utility::domainOf(status);
    // Clipping the area to the array's domain keeps any caller's area from indexing outside the
    // statuses.
    const Rect r = area ? corvath::utility::intersect(*area, domain) : domain;
    if (r.isEmpty())
        return 0;
    for (int x = r.x1; x <= r.x2; ++x) {
        // Steps along row x by the column stride, so the scan follows the array's layout whatever
        // its base.
        const unsigned char* p = &status(x, r.y1);
        for (int y = r.y1; y <= r.y2; ++y, p += status.stride(1))
            if (*p & (classification::StatusKeep | classification::StatusDelete))
                return *p & (classification::StatusKeep | classification::StatusDelete);
    }
    return 0;
}

} // namespace

// The shared part of both public constructors. It fills the public block but registers nothing;
// each public constructor calls registerSession last, so a throw earlier never leaves a half-built
// session registered.
DvInSession::DvInSession(DvLibrary* library, DvInSession* parent, const RgbaView8& view,
                         const char* title, DvProgressFunction callback, bool ownAnalysis)
    : DvSession{},
      m_libraryRecord(library),
      m_parent(parent),
      m_image(view),
      m_progress(callback, title, true),
      m_rootRange(&m_progress),
      m_classification(std::make_unique<classification::IiClassification>(m_image)),
      m_ownAnalysis(ownAnalysis)
{
    magic = handleMagic;
    this->library = library;
    this->parent = parent;
}

// A top session: the caller's pixels are read into an RGBA view and the session owns its analysis.
DvInSession::DvInSession(DvLibrary* library, const DvImageDesc& image, DvProgressFunction callback)
    : DvInSession(library, nullptr, classification::readRgba8(image), "Begin Session", callback, true)
{
    initialiseVariables(image.width, image.height);
    width = image.width;
    height = image.height;
    analysed = 0;
    outlines = nullptr;
    outlineCount = 0;
    // Publishes the dirty area the new classification holds and clears it.
    refreshDirtyArea();
    m_progress.lap();
    m_progress.restart();
    registerSession();
}

// A sub-session over a patch of its parent, in the parent's coordinates: top is the patch's first
// row and left its first column.
DvInSession::DvInSession(DvInSession* parent, const AreaRecord& patch, bool ownAnalysis,
                         DvProgressFunction callback)
    : DvInSession(parent->m_libraryRecord, parent, patchView(parent->m_image, patch.rectangle),
                  "Begin sub-session", callback, ownAnalysis)
{
    m_selection = patch;
    const IntPair size = corvath::utility::extent(patch.rectangle);  // rows, columns
    // extent gives rows in x and columns in y, so the width comes from size.y.
    if (m_ownAnalysis)
        initialiseVariables(size.y, size.x);
    analysed = 0;
    // A borrowing sub-session of an analysed parent starts with the parent's analysis; later
    // analyses reach it through analyseImage's loop over children.
    if (!m_ownAnalysis && parent->analysed)
        m_classification->adoptAnalysis(*parent->m_classification);
    if (patch.bitmap) {
        m_outlines = classification::publishOutlines(classification::buildSelectionOutline(*patch.bitmap));
        outlines = m_outlines.data();
        outlineCount = m_outlines.count();
    }
    left = patch.rectangle.y1;
    top = patch.rectangle.x1;
    width = size.y;
    height = size.x;
    // The whole patch is reported dirty at first.
    dirtyLeft = left;
    dirtyTop = top;
    dirtyWidth = width;
    dirtyHeight = height;
    m_progress.lap();
    m_progress.restart();
    registerSession();
}

DvInSession::~DvInSession()
{
    // Each child takes itself off this list as it goes.
    while (!m_children.empty())
        delete m_children.back();
    if (m_parent) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // Unregistered before teardown, so no validator finds the session while its parts are going.
    unregisterHandle(static_cast<DvSession*>(this));
    m_libraryRecord->sessions.erase(this);
    // The undo records view the private status copies, so they go first.
    m_classification.reset();
    m_statusViews.clear();
    m_selection.reset();
    freeOutlines();
    magic = 0;
}

// Joins the parent's children, the library's set and the registry, in that order; a throw undoes
// the first two, so no list keeps a session that failed to construct.
void DvInSession::registerSession()
{
    if (m_parent)
        m_parent->m_children.push_back(this);
    try {
        m_libraryRecord->sessions.insert(this);
        registerHandle(static_cast<DvSession*>(this), HandleKind::Session, m_libraryRecord);
    } catch (...) {
        m_libraryRecord->sessions.erase(this);
        if (m_parent)
            m_parent->m_children.pop_back();
        throw;
    }
}

// Defaults are scaled by the longer side of the image, then committed at once, so the first
// analysis sees no pending change and is a Rebuild only because nothing is analysed yet.
void DvInSession::initialiseVariables(int imageWidth, int imageHeight)
{
    variables = m_variables.records();
    variableCount = m_variables.count();
    m_variables.publish();
    m_variables.resetDefaults(std::max(imageWidth, imageHeight));
    refreshSuggestedEdgeSettings();
    m_variables.commitAll();
    m_variables.publish();
    applyVariables();
}

// Copies each variable's effective value into the classification; histogramLevel, textureExtra and
// spareC are fixed, and resolution is truncated to an int.
void DvInSession::applyVariables()
{
    classification::IiClassification& c = *m_classification;
    classification::AnalysisParameters& p = c.parameters;
    const Variables& v = m_variables;
    p.colourBits = v.colourBits.effective();
    p.inFocusEdgeWidth = v.inFocusEdgeWidth.effective();
    c.maximumBits = v.maxBits.effective();
    p.interpolation = v.interpolation.effective();
    p.resolution = int(v.resolution.effective());
    p.overlap = v.overlap.effective();
    p.histogramLevel = 4;
    p.featureTol = v.featureTol.effective();
    p.imageTol = v.imageTol.effective();
    p.focus = v.focus.effective();
    c.percentile = v.percentile.effective();
    c.textureSize = v.texture.effective();
    c.textureExtra = 0;
    p.blendMode = v.blendMode.effective();
    p.fgSampling = v.fgSampling.effective();
    p.bgSampling = v.bgSampling.effective();
    p.spareC = 0.0f;
}

// sensitivity is one minus imageTol's normalised value, the inverse of prepareAnalysis, which
// stores 1 - sensitivity; publishing first brings the record read here up to date.
void DvInSession::refreshSuggestedEdgeSettings()
{
    m_variables.publish();
    sensitivity = 1.0f - m_variables.find("imageTol")->normalised;
    edgeWidth = m_variables.inFocusEdgeWidth.effective();
    edgeContrast = static_cast<unsigned char>(m_variables.edgeContrast.effective());
    texture = static_cast<unsigned char>(m_variables.textureFilter.effective());
}

// Converts the rows-first dirty rectangle into left, top, width and height: {x1 = 2, y1 = 5, x2 =
// 4, y2 = 9} gives left 5, top 2, width 5, height 3. The area is cleared afterwards, so each
// report covers only changes since the last.
void DvInSession::refreshDirtyArea()
{
    classification::DirtyArea& dirty = m_classification->dirty();
    if (dirty && !dirty->isEmpty()) {
        dirtyLeft = dirty->y1;
        dirtyTop = dirty->x1;
        dirtyWidth = dirty->y2 - dirty->y1 + 1;
        dirtyHeight = dirty->x2 - dirty->x1 + 1;
    } else {
        dirtyLeft = dirtyTop = dirtyWidth = dirtyHeight = 0;
    }
    dirty.reset();
}

void DvInSession::freeOutlines()
{
    m_outlines.clear();
    outlines = nullptr;
    outlineCount = 0;
}

// Measured against the root session, since status images span the whole image and sub-sessions
// work in the root's coordinates.
bool DvInSession::fitsStatusImage(const DvImage& image) const
{
    const DvInSession* root = this;
    while (root->m_parent)
        root = root->m_parent;
    return image.width == root->width && image.height == root->height;
}

// For example, a borrowing sub-session of an analysed parent counts as analysed before analysing
// anything itself.
bool DvInSession::analysedHere() const
{
    // A sub-session with an analysis of its own never borrows its parent's.
    return analysed != 0 || (m_parent && !m_ownAnalysis && m_parent->analysed != 0);
}

// ---------------------------------------------------------------------------------------------
// Status arrays

void DvInSession::ensurePrivateStatus(DvInImage& image)
{
    // A top session works on the image's own bytes; a sub-session makes one copy per image on
    // first use and reuses it afterwards.
    if (!m_parent || m_statusViews.count(&image))
        return;
    const Rect& r = m_selection->rectangle;
    const IntPair size = corvath::utility::extent(r);
    auto copy = std::make_unique<DvInImage>(m_libraryRecord, size.y, size.x, false);
    // Starts at the patch's first row and column, so the patch must lie within the image's bounds.
    const unsigned char* from = image.data + std::size_t(r.x1) * image.stride + r.y1;
    for (int i = 0; i < size.x; ++i)
        std::memcpy(copy->data + std::size_t(i) * copy->stride, from + std::size_t(i) * image.stride,
                    std::size_t(size.y));
    if (m_selection->bitmap) {
        // Outside the patch's shape a pixel is 0, which no operation marks and no status
        // coming in replaces: the patch's floods and fills stay within its shape.
        Bytes own = copy->bytes();
        own.reindexSelf(blitz::TinyVector<int, 2>(r.x1, r.y1));
        own = blitz::where(*m_selection->bitmap != 0, own, static_cast<unsigned char>(0));
    }
    m_statusViews.emplace(&image, std::move(copy));
}

Bytes DvInSession::withinPatch(const Bytes& statuses) const
{
    using corvath::utility::domainOf;
    // Clipped to the statuses' domain so a patch larger than the array cannot index outside it.
    const Rect r = corvath::utility::intersect(m_selection->rectangle, domainOf(statuses));
    Bytes under = corvath::utility::viewOf(statuses, r);
    // Without a shape the result is a view that shares the statuses' bytes.
    if (!m_selection->bitmap)
        return under;
    // With a shape, a fresh array of the same bounds is filled instead, so the caller's statuses
    // keep their values outside the shape.
    Bytes shaped(under.lbound(), under.extent());
    shaped = blitz::where((*m_selection->bitmap)(under.domain()) != 0, under, static_cast<unsigned char>(0));
    return shaped;
}

Bytes DvInSession::statusArrayFor(DvInImage& image)
{
    // Top sessions use the image's bytes directly.
    if (!m_parent)
        return image.bytes();
    ensurePrivateStatus(image);
    Bytes status = m_statusViews.at(&image)->bytes();
    const blitz::TinyVector<int, 2> origin(m_selection->rectangle.x1, m_selection->rectangle.y1);
    std::cerr << "status array's dimensions: " << status.lbound() << " - " << status.ubound() << "\n"
              << "Reindexing from " << status.lbound() << " to " << origin << "\n";
    // Reindexed so a sub-session's operations address pixels in root coordinates, matching
    // areaOf's rectangles.
    status.reindexSelf(origin);
    return status;
}

// ---------------------------------------------------------------------------------------------
// Operations

DvResult DvInSession::takeBackStep(DvResult code, bool refreshDirty)
{
    try {
        classification::UndoStack& undo = m_classification->undoStack();
        undo.undo(m_classification->dirty());
        undo.clearRedo();
        m_classification->resetOperation();
        if (refreshDirty)
            refreshDirtyArea();
        return code;
    } catch (...) {
        markDead(this);
        return DvInternalFailure;
    }
}

DvResult DvInSession::abandonOperation(DvResult code)
{
    // Operations recording an undo step are taken back completely; with no step of their own, one
    // that already committed is kept and reported as DvOk.
    const classification::IiClassification::CommitState state = m_classification->commitState();
    if (state.withUndo)
        return takeBackStep(code, true);
    // The operation records no undo step, so the open step is the user's previous one and
    // stays. Once it has committed, the operation stands.
    if (!state.done)
        m_classification->resetOperation();
    refreshDirtyArea();
    return state.done ? DvOk : code;
}

template <typename Operation>
DvResult DvInSession::runOperation(DvInImage& image, const char* title, DvProgressFunction callback,
                                   Operation operation, bool withUndo)
{
    // A sub-session's private copy exists before the operation starts, so statusArrayFor finds it.
    ensurePrivateStatus(image);
    // Known before the reporter's first report, which may already cancel.
    m_classification->beginOperation(withUndo);
    try {
        Bytes status = statusArrayFor(image);
        DvInProgress reporter(callback, title, true);
        ProgressRange range(&reporter);
        // The operation gets the current status array and a progress range; a cancel or a lack of
        // memory thrown from inside is handled below.
        operation(status, range);
        refreshDirtyArea();
        return DvOk;
    } catch (const DvExCancel&) {
        return abandonOperation(DvCancelled);
    } catch (const std::bad_alloc&) {
        return abandonOperation(DvOutOfMemory);
    } catch (...) {
        markDead(this);
        return DvInternalFailure;
    }
}

DvResult DvInSession::select(DvInImage& image, const DvSelection& stroke, unsigned char newValue,
                             unsigned char matchTarget, int mode, float strength,
                             DvProgressFunction callback)
{
    // Mode 0 works without an analysis; any other mode needs one here or borrowed from the parent.
    if (mode != 0 && !analysedHere())
        return DvNoSegmentation;
    const SelectMasks masks = selectMasks(newValue, matchTarget, mode);
    const int level = truncatedStrength(strength);
    return runOperation(image, "Select", callback, [&](Bytes& status, ProgressRange& range) {
        const AreaRecord area = areaOf(stroke);
        // The select gets 95 percent of the operation's progress.
        ProgressRange child = range.nextStep(0.95f);
        m_classification->select(area.rectangle, area.bitmap ? &*area.bitmap : nullptr, status, mode,
                                 newValue, masks.write, matchTarget, masks.match, level, &child);
    }, classification::selectCommitsWithUndo(newValue, matchTarget));
}

DvResult DvInSession::autoComplex(DvInImage& image, float bandFactor, DvProgressFunction callback)
{
    if (!analysedHere())
        return DvNoSegmentation;
    return runOperation(image, "Auto complex", callback, [&](Bytes& status, ProgressRange& range) {
        m_classification->autoComplex(status, range.nextStep(1.0f), bandFactor);
    });
}

DvResult DvInSession::despeckleSelection(DvInImage& image, unsigned char level,
                                         DvProgressFunction callback)
{
    if (!analysedHere())
        return DvNoSegmentation;
    return runOperation(image, "Despeckle selection", callback,
                        [&](Bytes& status, ProgressRange& range) {
                            m_classification->despeckleSelection(status, level, range.nextStep(1.0f));
                        });
}

DvResult DvInSession::autoFill(DvInImage& image, const DvArea* area, unsigned char fillClass,
                               float bandFactor, DvProgressFunction callback)
{
    // The fill class must be 0, Keep or Delete; 0 means the class of the first marked pixel within
    // the area.
    if (fillClass != 0 && fillClass != classification::StatusKeep &&
        fillClass != classification::StatusDelete)
        return DvRefused;
    // Areas are accepted only in top sessions.
    if (area && m_parent)
        return DvRefused;
    std::optional<Rect> rect;
    if (area)
        rect = rectOf(area->left, area->top, area->width, area->height);
    // Without an analysis the band factor is 0.
    const float band = analysedHere() ? bandFactor : 0.0f;
    return runOperation(image, "Auto fill", callback, [&](Bytes& status, ProgressRange& range) {
        const unsigned char fillFrom = fillClass ? fillClass : firstMarkedClass(status, rect);
        ProgressRange child = range.nextStep(1.0f);
        m_classification->autoFill(status, rect, fillFrom, band, &m_classification->undoStack(), &child);
    });
}

template <typename Incoming>
DvResult DvInSession::applyStatus(Incoming incoming, DvInImage& image, DvProgressFunction callback,
                                  bool report)
{
    // The private copy is made before the reporter, as in runOperation.
    ensurePrivateStatus(image);
    try {
        Bytes status = statusArrayFor(image);
        std::optional<DvInProgress> reporter;
        std::optional<ProgressRange> range;
        if (report) {
            reporter.emplace(callback, "SetStatus", true);
            range.emplace(&*reporter);
        }
        // The incoming statuses are built inside the try, so a lack of memory while building them
        // is handled like one during setStatus.
        m_classification->setStatus(status, incoming());
        refreshDirtyArea();
        return DvOk;
    } catch (const DvExCancel&) {
        // Dirty area is left as it stands here, unlike abandonOperation.
        return takeBackStep(DvCancelled, false);
    } catch (const std::bad_alloc&) {
        return takeBackStep(DvOutOfMemory, false);
    } catch (...) {
        markDead(this);
        return DvInternalFailure;
    }
}

DvResult DvInSession::setStatus(DvInImage& image, const DvSelection& status, DvProgressFunction callback)
{
    // Status bytes of no pixel overlap nothing and change nothing.
    return applyStatus([&status] { return areaOf(status).bitmap.value_or(Bytes()); }, image, callback, true);
}

// Pulls the parent's statuses over the patch into this sub-session, without progress; the parent's
// copy is made first since the parent may itself be a sub-session.
DvResult DvInSession::setStatusInSession(DvInImage& image)
{
    if (!m_parent)
        return DvRefused;
    m_parent->ensurePrivateStatus(image);
    return applyStatus([this, &image] { return withinPatch(m_parent->statusArrayFor(image)); }, image,
                       nullptr, false);
}

DvResult DvInSession::setStatusInParent(DvInImage& image)
{
    if (!m_parent)
        return DvRefused;
    // This sub-session's copy must exist before withinPatch reads it.
    ensurePrivateStatus(image);
    // Only the pixels of the patch's shape go back.
    return m_parent->applyStatus([this, &image] { return withinPatch(statusArrayFor(image)); }, image,
                                 DvProgressCallback, true);
}

DvResult DvInSession::undo(DvProgressFunction callback)
{
    return replayStep(callback, "Undo", &classification::UndoStack::undo);
}

DvResult DvInSession::redo(DvProgressFunction callback)
{
    return replayStep(callback, "Redo", &classification::UndoStack::redo);
}

// The member pointer chooses undo or redo; everything else is shared.
DvResult DvInSession::replayStep(DvProgressFunction callback, const char* title,
                                 void (classification::UndoStack::*replay)(classification::DirtyArea&))
{
    try {
        DvInProgress reporter(callback, title, false);
        ProgressRange range(&reporter);
        (m_classification->undoStack().*replay)(m_classification->dirty());
        m_classification->resetOperation();
        refreshDirtyArea();
        return DvOk;
    } catch (const std::bad_alloc&) {
        // The statuses may be half replayed: the session can no longer be trusted.
        markDead(this);
        return DvOutOfMemoryUntrusted;
    } catch (...) {
        markDead(this);
        return DvInternalFailure;
    }
}

DvResult DvInSession::beginUndoStep()
{
    // Always succeeds.
    m_classification->undoStack().beginStep();
    return DvOk;
}

// ---------------------------------------------------------------------------------------------
// Variables and analysis

DvResult DvInSession::prepareAnalysis(const DvEdgeOptions& options)
{
    try {
        // Sensitivity 0.3 stores imageTol 0.7. An invalid value is refused before any other
        // variable changes; the edge settings that follow are clamped instead of refused.
        m_variables.set("imageTol", 1.0f - options.sensitivity);
    } catch (const Variables::InvalidValue&) {
        return DvRefused;
    }
    m_variables.inFocusEdgeWidth.setClamped(float(options.edgeWidth));
    m_variables.edgeContrast.setClamped(options.edgeContrast);
    m_variables.textureFilter.setClamped(options.texture);
    m_variables.syncNormalised();
    m_variables.publish();
    return DvOk;
}

DvResult DvInSession::setVariable(const char* name, float value)
{
    // Sub-sessions cannot change variables, and a null name is refused.
    if (m_parent || !name)
        return DvRefused;
    try {
        m_variables.set(name, value);
    } catch (const Variables::VariableNotFound&) {
        return DvRefused;
    } catch (const Variables::InvalidValue&) {
        return DvRefused;
    }
    refreshSuggestedEdgeSettings();
    return DvOk;
}

const DvVariable* DvInSession::findVariable(const char* name) { return m_variables.find(name); }

// Returns every variable to its committed value and pushes those values back into the
// classification, passing code through when that works.
DvResult DvInSession::restoreVariables(DvResult code)
{
    try {
        m_variables.revert();
        m_variables.commitAll();
        refreshSuggestedEdgeSettings();
        applyVariables();
        return code;
    } catch (const std::bad_alloc&) {
        markDead(this);
        return DvOutOfMemoryUntrusted;
    } catch (...) {
        markDead(this);
        return DvInternalFailure;
    }
}

void DvInSession::publishAnalysisOutlines()
{
    const classification::IiClassification& c = *m_classification;
    m_outlines = classification::publishOutlines(classification::buildRegionOutlines(
        c.regionLabels, c.outlinePointRule, c.outlineSimplify, c.outlineSmoothing, c.parameters.imageTol));
    outlines = m_outlines.data();
    outlineCount = m_outlines.count();
}

DvResult DvInSession::analyseImage(DvProgressFunction callback)
{
    if (!m_ownAnalysis)
        return DvNoSegmentation;
    // Captured before analysed is cleared, since analysisWork needs the state as it was.
    const bool unanalysed = analysed == 0;
    freeOutlines();
    analysed = 0;
    try {
        DvInProgress reporter(callback, "Analyse Image", true);
        ProgressRange range(&reporter);
        // Analysis work takes 90 percent of the progress and the classification's analyse 80
        // percent of that.
        ProgressRange step = range.nextStep(0.9f);
        const AnalysisWork work = analysisWork(unanalysed, m_variables);
        // With no work the earlier analysis stands, but the outlines are rebuilt below with the
        // current outline settings.
        if (work != AnalysisWork::None) {
            if (work == AnalysisWork::Rebuild)
                m_classification->requireNewEnvelopes();
            applyVariables();
            // A patch's bitmap keeps the pixels outside the patch out of every region.
            const Bytes* mask = m_selection && m_selection->bitmap ? &*m_selection->bitmap : nullptr;
            m_classification->analyse(step.nextStep(0.8f), mask);
        }
        analysed = 1;
        m_classification->outlinePointRule = m_variables.vMdPt.effective();
        m_classification->outlineSimplify = m_variables.vSmplf.effective();
        m_classification->outlineSmoothing = m_variables.vSmth.effective();
        publishAnalysisOutlines();
        // Committed only after success, so the next call sees only changes made since.
        m_variables.commitAll();
        m_variables.publish();
        // Borrowing children take the fresh analysis; children with their own are untouched.
        for (DvInSession* child : m_children)
            if (!child->m_ownAnalysis)
                child->m_classification->adoptAnalysis(*m_classification);
        return DvOk;
    } catch (const DvExCancel&) {
        return abandonAnalysis(DvCancelled);
    } catch (const std::bad_alloc&) {
        return abandonAnalysis(DvOutOfMemory);
    } catch (...) {
        // The library is dead, but the public block still shows the committed settings.
        const DvResult restored = abandonAnalysis(DvInternalFailure);
        markDead(this);
        // An out-of-memory failure while restoring is reported as such; any other failure is
        // DvInternalFailure.
        return restored == DvOutOfMemoryUntrusted ? restored : DvInternalFailure;
    }
}

DvResult DvInSession::abandonAnalysis(DvResult code)
{
    // Whatever the analysis left half-built is no analysis: the session is unanalysed, with
    // no outlines, until an analysis completes.
    analysed = 0;
    freeOutlines();
    // The next analysis starts from a rebuild, since analysed is 0.
    return restoreVariables(code);
}
