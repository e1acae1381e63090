// The main window's actions and menus, what enables them, and the slots that are not engine commands.
#include "shell/KsMainWindow.h"

#include "document/EDOs.h"
#include "document/GmAction.h"
#include "document/GmModel.h"
#include "document/GmRegion.h"
#include "document/GmStatusArray.h"
#include "document/KsSourceImage.h"
#include "document/SegmentationStuff.h"
#include "document/Texts.h"
#include "engine/DravikThread.h"
#include "panels/Browser.h"
#include "panels/ImageEdgeFinder.h"
#include "panels/RegionalProperties.h"
#include "panels/ViewOptions.h"
#include "shell/DistributorRecord.h"
#include "shell/FileHandler.h"
#include "shell/Klogger.h"
#include "shell/KsApp.h"
#include "shell/KsAppPrefsDialog.h"
#include "shell/KsMainWindowHelpers.h"
#include "tools/GmTool.h"

#include <QActionGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalMapper>
#include <QStatusBar>
#include <QUrl>

#include <utility>

using namespace mainwindow;

namespace {

// Only the first request of a run goes to the log.
bool g_helpLogged = false;

// Joins the help root, a slash and the topic path into one address and hands it to
// learnMoreParagraph; several What's This texts below append the result after their translated
// body.
QString helpLink(const char* topic)
{
    return learnMoreParagraph(KsApp::helpUrl() + QLatin1Char('/') + QLatin1String(topic));
}

} // namespace

// ---- Actions and menus ------------------------------------------------------------------

void KsMainWindow::createActions()
{
    // The model pointer serves as the context object of the auto-fill and show-edges connections,
    // so Qt drops them if the model is destroyed. The lambdas fetch GmModel::instance() again each
    // time they fire.
    GmModel* model = GmModel::instance();
    // In host mode Open, Save, Save As and Close are never created, and Save and Apply is created
    // only in host mode. The members that are not created stay null, so later code such as
    // createMenus goes through addIfPresent for them.
    const bool hostMode = launchedByHost();
    // Built once and appended to the Clean and Auto-Fill help texts.
    const QString menusLink = helpLink("4-Kestrine_Tools/Menus.htm");

    // Save and Apply takes over the translated key of Save, so it is translated in every mode.
    const QString openText = tr("&Open...", "[all]");
    const QString saveText = tr("&Save", "[all]");
    const QString saveAsText = tr("Save &As...", "[all]");
    // One translated key serves Save in normal mode and Save and Apply in host mode; only one of
    // the two is created in a given mode, so Ctrl+S is never bound twice.
    const QString saveKey = tr("Ctrl+S", "[all]");
    if (!hostMode) {
        auto* open = new GmAction(QIcon(QStringLiteral(":images/stock_open.png")), openText, this);
        open->setShortcut(QKeySequence(tr("Ctrl+O", "[all]")));
        open->setWhatsThis(tr("Open an image file", "[all]"));
        // m_fileHandler must already be set when createActions runs, or Open, Save, Close and the
        // project actions reach no slot.
        connect(open, &QAction::triggered, m_fileHandler, &FileHandler::fileOpenSlot);
        m_openAction = open;

        auto* save = new GmAction(saveText, this);
        save->setShortcut(QKeySequence(saveKey));
        save->setWhatsThis(tr("Save the cut-out to a file", "[all]"));
        connect(save, &QAction::triggered, m_fileHandler, &FileHandler::fileSaveSlot);
        m_saveAction = save;

        m_saveAsAction = new QAction(saveAsText, this);
        m_saveAsAction->setWhatsThis(tr("Save the cut-out to a file, specifying the file name", "[all]"));
        connect(m_saveAsAction, &QAction::triggered, m_fileHandler, &FileHandler::fileSaveAsSlot);
    }

    auto* undo = new GmAction(QIcon(QStringLiteral(":images/stock_undo.png")), tr("&Undo", "[all]"), this);
    undo->setObjectName(QStringLiteral("Undo Action"));
    undo->setShortcut(QKeySequence(tr("Ctrl+Z", "[all]")));
    undo->setWhatsThis(tr("<p><b>Undo</b></p><p>Undo any <b>Keep</b>, <b>Delete</b>, <b>Blend</b> or <b>Erase</b> "
                          "strokes. There are up to 200 Undo steps.</p>",
                          "[all]"));
    // The enabled state of Undo and Redo is set later by dvUndoStackChangedSlot and
    // updateUndoRedoEnabledness, not here.
    connect(undo, &QAction::triggered, this, &KsMainWindow::undoSlot);
    m_undoAction = undo;

    auto* redo = new GmAction(QIcon(QStringLiteral(":images/stock_redo.png")), tr("&Redo", "[all]"), this);
    redo->setObjectName(QStringLiteral("Redo Action"));
    redo->setShortcut(QKeySequence(tr("Ctrl+Y", "[all]")));
    redo->setWhatsThis(tr("<p><b>Redo</b></p><p>Redo any <b>Undo</b> steps.</p>", "[all]"));
    connect(redo, &QAction::triggered, this, &KsMainWindow::redoSlot);
    m_redoAction = redo;
    // The second key for Redo; it redoes only when Redo itself could.
    m_redoShortcut = new QShortcut(QKeySequence(tr("Ctrl+Shift+Z", "[all]")), this);
    // A window-context shortcut fires while any widget of this window has focus. A QShortcut does
    // not follow the Redo action's enabled state, so the lambda checks that state itself.
    m_redoShortcut->setContext(Qt::WindowShortcut);
    connect(m_redoShortcut, &QShortcut::activated, this, [this] {
        if (m_redoAction && m_redoAction->isEnabled())
            redoSlot();
    });

    auto* cancel = new GmAction(QIcon(QStringLiteral(":images/stock_stop.png")), tr("&Cancel", "[all]"), this);
    cancel->setToolTip(tr("Cancel", "[all]"));
    cancel->setShortcut(QKeySequence(tr("Ctrl+X", "[all]")));
    // m_engineWorker is dereferenced on the next line, so it must exist before createActions runs;
    // the action starts enabled only if the engine can already cancel.
    connect(cancel, &QAction::triggered, m_engineWorker, &DravikThread::cancelCommandsSlot);
    cancel->setEnabled(m_engineWorker->canCancel());
    m_cancelAction = cancel;

    m_preferencesAction = new QAction(QIcon(QStringLiteral(":images/stock_preferences.png")),
                                      tr("&Workspace Settings...", "[all]"), this);
    // PreferencesRole lets Qt move the entry into the application menu on platforms that have one.
    m_preferencesAction->setMenuRole(QAction::PreferencesRole);
    connect(m_preferencesAction, &QAction::triggered, this, &KsMainWindow::invokePreferencesSlot);

    // The zoom keys are set as lists, so the tips show none; the navigator drives them.
    m_zoomInAction = new GmAction(QIcon(QStringLiteral(":images/stock_zoom-in.png")), tr("Zoom &In", "[all]"), this);
    // In a list of shortcuts the first sequence is the primary one Qt shows in menus. The bare +,
    // = and - keys act without a modifier.
    m_zoomInAction->setShortcuts({QKeySequence(tr("Ctrl++", "[all]")), QKeySequence(tr("Ctrl+=", "[all]")),
                                  QKeySequence(tr("+", "[all]")), QKeySequence(tr("=", "[all]"))});
    m_zoomOutAction = new GmAction(QIcon(QStringLiteral(":images/stock_zoom-out.png")), tr("Zoom &Out", "[all]"), this);
    m_zoomOutAction->setShortcuts({QKeySequence(tr("Ctrl+-", "[all]")), QKeySequence(tr("-", "[all]"))});

    auto* fit = new GmAction(tr("&Fit on Screen", "[all]"), this);
    fit->setShortcut(QKeySequence(tr("Ctrl+0", "[all]")));
    // Fit and Actual Pixels go straight to the image view, so m_imageView must exist before this
    // point.
    connect(fit, &QAction::triggered, m_imageView, &ImageView::fitImageOnScreenSlot);
    m_fitOnScreenAction = fit;
    auto* actual = new GmAction(tr("Actual Pixels", "[all]"), this);
    actual->setShortcut(QKeySequence(tr("Alt+Ctrl+0", "[all]")));
    connect(actual, &QAction::triggered, m_imageView, &ImageView::zoomTo100PercentSlot);
    m_actualPixelsAction = actual;

    m_cleanAllAction = new QAction(QIcon(QStringLiteral(":images/tool_filter_clean_all.png")),
                                   tr("&Clean All", "[all]"), this);
    m_cleanAllAction->setWhatsThis(
        tr("<p><b>Clean All</b></p><p>Fill small holes inside any masked area(s), with the same mask type "
           "(<b>Keep</b>, <b>Delete</b> etc) surrounding the hole.</p><p>The maximum size of holes filled is "
           "determined by the <b>Strength</b> setting of the <b>Clean Tool</b>.</p>",
           "[all]")
        + menusLink);
    connect(m_cleanAllAction, &QAction::triggered, this, &KsMainWindow::cleanAllSlot);
    // The link goes in before the kind's name, so a "%1" in the address is never replaced.
    const QString cleanKindHelp = tr("<p><b>Clean All %1</b></p><p>Fill small holes inside any <b>%1</b> mask(s).</p>"
                                     "<p>The maximum size of holes filled is determined by the <b>Strength</b> "
                                     "setting of the <b>Clean Tool</b>.</p>",
                                     "[all]")
                                  + menusLink;
    const QString keepName = tr("Keep", "[all]");
    const QString deleteName = tr("Delete", "[all]");
    const QString blendName = tr("Blend", "[all]");
    // The lambda captures the help text and window by reference and is only called within this
    // function. QString::arg replaces every %1, so cleanKindHelp.arg("Keep") fills both the
    // heading and the body with "Keep".
    const auto cleanKind = [&](const char* icon, const QString& text, const QString& kind,
                               void (KsMainWindow::*slot)()) {
        auto* action = new QAction(QIcon(QString::fromLatin1(icon)), text, this);
        action->setWhatsThis(cleanKindHelp.arg(kind));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // The three per-kind clean actions share one help text. They are enabled one bit each by
    // statusesPresentChangedSlot: Keep, Delete and Blend.
    m_cleanKeepAction = cleanKind(":images/tool_filter_clean_keep.png", tr("Clean All &Keep", "[all]"), keepName,
                                  &KsMainWindow::cleanKeepSlot);
    m_cleanDeleteAction = cleanKind(":images/tool_filter_clean_delete.png", tr("Clean All &Delete", "[all]"),
                                    deleteName, &KsMainWindow::cleanDeleteSlot);
    m_cleanComplexAction = cleanKind(":images/tool_filter_clean_complex.png", tr("Clean All &Blend", "[all]"),
                                     blendName, &KsMainWindow::cleanComplexSlot);
    m_cleanLastSelectionAction = new QAction(QIcon(QStringLiteral(":images/tool_filter_clean_last.png")),
                                             tr("Clean &Last Selection", "[all]"), this);
    m_cleanLastSelectionAction->setWhatsThis(
        tr("<p><b>Clean Last Selection</b></p><p>Fill small holes inside the masked area created by your last brush "
           "stroke.</p><p>The maximum size of holes filled is determined by the <b>Strength</b> setting of the "
           "<b>Clean Tool</b>.</p>",
           "[all]")
        + menusLink);
    connect(m_cleanLastSelectionAction, &QAction::triggered, this, &KsMainWindow::cleanLastSelectionSlot);

    // Enabled only when exactly one of the Keep and Delete masks is present (keep != remove in
    // statusesPresentChangedSlot), which matches the help text.
    auto* autoFill = new GmAction(tr("&Auto-Fill Image", "[all]"), this);
    autoFill->setShortcut(QKeySequence(tr("Ctrl+F", "[all]")));
    autoFill->setWhatsThis(
        tr("<p><b>Auto-Fill Image</b></p><p> When you have only created <b>Keep</b> or <b>Delete</b> mask, but not "
           "both, this will fill the rest of the image with the opposite type of mask.</p><p>Blend masks will be "
           "applied to the borders between the two masks according to the settings in the Edge Blending Options "
           "palette.</p><p>If you have neither <b>Keep</b> and <b>Delete</b> masks, or both, this command is "
           "disabled.</p>",
           "[all]")
        + menusLink);
    connect(autoFill, &QAction::triggered, model, [] { GmModel::instance()->autoFillImageSlot(); });
    m_autoFillImageAction = autoFill;
    // Uses the same %1 pattern as cleanKindHelp; arg(keepName) gives "Auto-Fill with Keep" in both
    // places.
    const QString autoFillWithHelp =
        tr("<p><b>Auto-Fill with %1</b></p><p>Fills any unmasked areas of the image with <b>%1</b> mask.</p>", "[all]")
        + menusLink;
    m_autoFillKeepAction = new QAction(tr("Auto-Fill with &Keep", "[all]"), this);
    m_autoFillKeepAction->setWhatsThis(autoFillWithHelp.arg(keepName));
    connect(m_autoFillKeepAction, &QAction::triggered, model, [] { GmModel::instance()->autoFillImageWithKeepSlot(); });
    m_autoFillDeleteAction = new QAction(tr("Auto-Fill with &Delete", "[all]"), this);
    m_autoFillDeleteAction->setWhatsThis(autoFillWithHelp.arg(deleteName));
    connect(m_autoFillDeleteAction, &QAction::triggered, model,
            [] { GmModel::instance()->autoFillImageWithDeleteSlot(); });

    auto* generate = new GmAction(QIcon(QStringLiteral(":images/tool_cmd_mask.png")), tr("Create Cu&t-Out", "[all]"),
                                  this);
    generate->setToolTip(tr("Create Cut-out", "[all]"));
    generate->setShortcut(QKeySequence(tr("Ctrl+U", "[all]")));
    generate->setWhatsThis(
        tr("<p><b>Create Cut-out</b></p><p>Once all masks have been painted, Create Cut-out applies masks to the "
           "image and renders the cut-out image in the <b>Cut-out</b> view.</p><p><b><i>Note:</i></b> Your view "
           "automatically swaps from the <b>Workspace view</b> to the <b>Cut-out view</b> where you see the "
           "result.</p><p>You need not create a cut-out before you save and apply the cut-out in the original "
           "application or to file: saving creates it when needed.</p>",
           "[all]")
        + helpLink("2-Using_Kestrine/Making_the_Cut-out.htm"));
    connect(generate, &QAction::triggered, this, &KsMainWindow::generateMaskSlot);
    m_generateMaskAction = generate;
    // Create Cut-out is re-evaluated when the model's segmentation changes, when the engine's
    // state changes, and from statusesPresentChangedSlot. All three paths go through
    // updateGenerateMaskEnablednessSlot.
    connect(model, &GmModel::smegChanged, this, &KsMainWindow::updateGenerateMaskEnablednessSlot);
    connect(m_engineWorker, &DravikThread::stateChanged, this, &KsMainWindow::updateGenerateMaskEnablednessSlot);

    if (!hostMode) {
        auto* close = new GmAction(tr("&Close", "[all]"), this);
        close->setShortcut(QKeySequence(tr("Ctrl+W", "[all]")));
        connect(close, &QAction::triggered, m_fileHandler, &FileHandler::fileCloseSlot);
        m_closeAction = close;
    }
    // The translated text keeps its trailing space before the product name. QWidget::close sends a
    // close event, so quitting goes through the window's own close handling.
    auto* exit = new GmAction(tr("E&xit ", "[all]") + productName(), this);
    exit->setShortcut(QKeySequence(tr("Ctrl+Q", "[all]")));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    m_exitAction = exit;
    if (hostMode) {
        auto* apply = new GmAction(tr("&Save and Apply", "[all]"), this);
        apply->setShortcut(QKeySequence(saveKey));
        connect(apply, &QAction::triggered, this, &KsMainWindow::saveAndApplySlot);
        m_saveAndApplyAction = apply;
    }
    // Both revert actions exist in every mode. Their enabled state follows the mask bits in
    // statusesPresentChangedSlot.
    m_revertMaskAction = new QAction(tr("&Revert Mask", "[all]"), this);
    connect(m_revertMaskAction, &QAction::triggered, this, &KsMainWindow::revertSlot);
    m_revertAllAction = new QAction(tr("Re&vert All", "[all]"), this);
    connect(m_revertAllAction, &QAction::triggered, this, &KsMainWindow::revertAllSlot);

    auto* loadProject = new GmAction(tr("&Load Project...", "[all]"), this);
    loadProject->setShortcut(QKeySequence(tr("Ctrl+Shift+O", "[all]")));
    connect(loadProject, &QAction::triggered, m_fileHandler, &FileHandler::projectLoadSlot);
    m_loadProjectAction = loadProject;
    auto* saveProject = new GmAction(tr("Save &Project", "[all]"), this);
    saveProject->setShortcut(QKeySequence(tr("Ctrl+Shift+S", "[all]")));
    connect(saveProject, &QAction::triggered, m_fileHandler, &FileHandler::projectSaveSlot);
    m_saveProjectAction = saveProject;
    m_saveProjectAsAction = new QAction(tr("Sa&ve Project As...", "[all]"), this);
    connect(m_saveProjectAsAction, &QAction::triggered, m_fileHandler, &FileHandler::projectSaveAsSlot);
    m_revertProjectAction = new QAction(tr("Rever&t Project", "[all]"), this);
    connect(m_revertProjectAction, &QAction::triggered, m_fileHandler, &FileHandler::projectRevertSlot);

    // Starts checked. A trigger does not pass the checked state anywhere; it only asks the model
    // to signal a dirty image.
    auto* showEdges = new GmAction(tr("Show Object &Edges", "[ks3]"), this);
    showEdges->setShortcut(QKeySequence(tr("F2", "[all]")));
    showEdges->setCheckable(true);
    showEdges->setChecked(true);
    connect(showEdges, &QAction::triggered, model, [] { GmModel::instance()->signalDirtyImageSlot(); });
    m_showEdgesAction = showEdges;
    // The tool group is shared from GmTool and not owned by this window.
    m_toolActionGroup = GmTool::sharedActionGroup();

    auto* help = new GmAction(productName() + tr(" &Help", "[all]"), this);
    help->setShortcut(QKeySequence(tr("F1", "[all]")));
    connect(help, &QAction::triggered, this, &KsMainWindow::helpSlot);
    m_helpAction = help;
    m_tutorialsAction = new QAction(tr("&Tutorials", "[all]"), this);
    connect(m_tutorialsAction, &QAction::triggered, this, &KsMainWindow::tutorialsSlot);
    // The distributor record decides which optional help entries exist. When a flag is off, the
    // member stays null and createMenus skips it.
    const DistributorRecord& distributor = distributorRecord();
    if (distributor.homePage) {
        m_homePageAction = new QAction(tr("Home Page", "[all]"), this);
        connect(m_homePageAction, &QAction::triggered, this, &KsMainWindow::homePageSlot);
    }
    if (distributor.checkForUpdates) {
        m_checkForUpdatesAction = new QAction(tr("&Check for Updates", "[all]"), this);
        // Without a KsApp instance the update entry is still created and shown, but triggering it
        // reaches no slot.
        if (KsApp* app = KsApp::instance())
            connect(m_checkForUpdatesAction, &QAction::triggered, app, &KsApp::checkForUpdateSlot);
    }
    if (distributor.latestNews && !KsApp::newsUrl().isEmpty()) {
        m_latestNewsAction = new QAction(tr("Latest &News", "[all]"), this);
        // Offered from the start: only the news check's answer withdraws it, so with no
        // network or a suppressed check the news page can still be asked for.
        KsApp* app = KsApp::instance();
        m_latestNewsAction->setEnabled(app && app->newsAvailable());
        if (app) {
            connect(m_latestNewsAction, &QAction::triggered, app, &KsApp::checkForNewsSlot);
            // Each news-availability answer from the application turns the entry on or off
            // directly.
            connect(app, &KsApp::newsAvailability, m_latestNewsAction.data(), &QAction::setEnabled);
        }
    }

    // arg puts the product name into %1, for example "&About Name ...". AboutRole lets Qt move the
    // entry into the application menu where one exists.
    m_aboutAction = new QAction(tr("&About %1 ...", "[all]").arg(productName()), this);
    m_aboutAction->setMenuRole(QAction::AboutRole);
    connect(m_aboutAction, &QAction::triggered, this, &KsMainWindow::aboutSlot);

    // The window starts without an image.
    statusesPresentChangedSlot(0);
    // Each slot is called once by hand after its connection, so the actions start in the no-image
    // state. activeRegionChangedSlot(nullptr) gives Ctrl+Shift+K and Ctrl+Shift+D to the
    // image-wide auto-fill actions.
    connect(model, &GmModel::tellImageChanged, this, &KsMainWindow::imageChangedSlot);
    imageChangedSlot(nullptr);
    connect(model, &GmModel::imageAnalysisHasBegun, this, &KsMainWindow::imageAnalysisHasBegunSlot);
    connect(model, &GmModel::activeRegionChanged, this, &KsMainWindow::activeRegionChangedSlot);
    activeRegionChangedSlot(nullptr);
    // The model's counts are ints; -1 arrives as "unchanged".
    connect(model, &GmModel::dvUndoStackChanged, this, [this](int undoCount, int redoCount) {
        // Converting int to uint32_t keeps the bit pattern, so -1 becomes 4294967295 in
        // dvUndoStackChangedSlot.
        dvUndoStackChangedSlot(std::uint32_t(undoCount), std::uint32_t(redoCount));
    });
    // Engine state changes also recompute Undo and Redo, not only changes to the undo stack.
    connect(m_engineWorker, &DravikThread::stateChanged, this, &KsMainWindow::updateUndoRedoEnabledness);
    // Starts with nothing to undo or redo.
    dvUndoStackChangedSlot(0, 0);

    // In no menu: its key works in every screen mode.
    auto* toggle = new GmAction(tr("Toggle Screen Mode", "[all]"), this);
    toggle->setShortcut(QKeySequence(tr("F", "[all]")));
    connect(toggle, &QAction::triggered, this, &KsMainWindow::toggleScreenModeSlot);
    // A QAction's shortcut works only once the action is added to a widget. Adding it to the
    // window itself keeps F working even though no menu holds it.
    addAction(toggle);
    m_toggleScreenModeAction = toggle;
}

// Builds the menu bar from the members set by createActions, so createActions must run first.
// Actions that were not created are skipped by addIfPresent, and m_viewOptions and m_imageView are
// read to fill the resolution and View menus.
void KsMainWindow::createMenus()
{
    QMenuBar* bar = menuBar();

    m_fileMenu = bar->addMenu(tr("&File", "[all]"));
    addIfPresent(m_fileMenu, m_openAction);
    addIfPresent(m_fileMenu, m_closeAction);
    addIfPresent(m_fileMenu, m_saveAction);
    addIfPresent(m_fileMenu, m_saveAsAction);
    m_fileMenu->addSeparator();
    addIfPresent(m_fileMenu, m_saveAndApplyAction);
    addIfPresent(m_fileMenu, m_revertMaskAction);
    addIfPresent(m_fileMenu, m_revertAllAction);
    // The separator is added only when at least one project action exists, so the menu does not
    // get an empty section.
    if (m_loadProjectAction || m_saveProjectAction || m_saveProjectAsAction || m_revertProjectAction)
        m_fileMenu->addSeparator();
    addIfPresent(m_fileMenu, m_loadProjectAction);
    addIfPresent(m_fileMenu, m_saveProjectAction);
    addIfPresent(m_fileMenu, m_saveProjectAsAction);
    addIfPresent(m_fileMenu, m_revertProjectAction);
    m_fileMenu->addSeparator();
    // Each recent menu is created only alongside its action. Otherwise it stays null, and
    // fillRecentMenu then returns early for it.
    if (m_openAction || m_loadProjectAction) {
        // Their entries follow the file handler's lists.
        if (m_openAction)
            m_recentFilesMenu = m_fileMenu->addMenu(tr("Recent &Files", "[all]"));
        if (m_loadProjectAction)
            m_recentProjectsMenu = m_fileMenu->addMenu(tr("Recent Pro&jects", "[all]"));
        m_fileMenu->addSeparator();
    }
    addIfPresent(m_fileMenu, m_exitAction);

    m_editMenu = bar->addMenu(tr("&Edit", "[all]"));
    addIfPresent(m_editMenu, m_undoAction);
    addIfPresent(m_editMenu, m_redoAction);
    addIfPresent(m_editMenu, m_cancelAction);
    m_editMenu->addSeparator();
    addIfPresent(m_editMenu, m_preferencesAction);

    m_imageMenu = bar->addMenu(tr("&Image", "[all]"));
    // The braced list holds raw QAction pointers taken with data(), so one loop can add the five
    // clean actions.
    for (QAction* action : {m_cleanAllAction.data(), m_cleanKeepAction.data(), m_cleanDeleteAction.data(),
                            m_cleanComplexAction.data(), m_cleanLastSelectionAction.data()})
        addIfPresent(m_imageMenu, action);
    m_imageMenu->addSeparator();
    addIfPresent(m_imageMenu, m_autoFillImageAction);
    addIfPresent(m_imageMenu, m_autoFillKeepAction);
    addIfPresent(m_imageMenu, m_autoFillDeleteAction);
    m_imageMenu->addSeparator();
    addIfPresent(m_imageMenu, m_generateMaskAction);
    m_imageMenu->addSeparator();
    // The submenu is always created, but it is filled, and m_resolutionGroup set, only when view
    // options exist; otherwise it stays empty.
    m_resolutionMenu = m_imageMenu->addMenu(tr("Workspace Resolution", "[all]"));
    if (m_viewOptions) {
        const QComboBox* combo = m_viewOptions->resolutionSelector();
        m_resolutionMenu->menuAction()->setWhatsThis(combo->whatsThis());
        // The menu and the combo box are kept in step by the view slots.
        m_resolutionGroup = fillResolutionMenu(m_resolutionMenu, combo);
    }

    m_brushMenu = bar->addMenu(tr("&Brush", "[all]"));
    m_patchMenu = bar->addMenu(tr("&Patch", "[all]"));

    m_viewMenu = bar->addMenu(tr("&View", "[all]"));
    bool anyTab = false;
    // Null tab actions are skipped. The separator is added only if at least one tab was added, and
    // addTabAction later finds that separator to insert new tabs before it.
    for (GmAction* tab : m_imageView->tabActions()) {
        if (tab) {
            m_viewMenu->addAction(tab);
            anyTab = true;
        }
    }
    if (anyTab)
        m_viewMenu->addSeparator();
    addIfPresent(m_viewMenu, m_showEdgesAction);
    m_viewMenu->addSeparator();
    m_screenModeMenu = m_viewMenu->addMenu(tr("Screen Mode", "[all]"));
    const QString screenModeHelp =
        tr("<p><b>Screen Mode</b> (F)</p><p>You can choose from three screen modes, depending on which best suits "
           "your work-flow:</p><ul><li><b>Standard Screen Mode</b>: Shows the window title bar and menu in a "
           "re-sizable window (default).</li><li><b>Full Screen with Menu Mode</b>: Maximizes the working area "
           "while keeping all functionality&mdash;the window title bar is hidden, while the menu and operating "
           "system task-bar remain visible.</li><li><b>Full Screen Mode</b>: Maximizes the working area&mdash;the "
           "window title bar, its menu, and the operating system task-bar are all hidden.</li></ul><p>You can swap "
           "Screen Modes by:</p><ul><li>Toggling through them, using the &lsquo;F&rsquo; shortcut key.</li><li>"
           "Clicking a Screen Mode button at the bottom of the <b>Tool Palette</b>.</li><li>Choosing from the "
           "&lsquo;View&rsquo; &gt; &lsquo;Screen Mode&rsquo; menu.</li></ul>",
           "[all]")
        + helpLink("4-Kestrine_Tools/About_the_Kestrine_Workspace.htm");
    m_screenModeMenu->setWhatsThis(screenModeHelp);
    m_screenModeMenu->menuAction()->setWhatsThis(screenModeHelp);
    // A QActionGroup is exclusive by default, so checking one screen mode unchecks the others. No
    // mode is checked here.
    m_screenModeGroup = new QActionGroup(this);
    // Pairs each mode's label with its slot; the loop below creates the modes in this order:
    // Standard, Full Screen with Menu, Full Screen.
    const std::pair<QString, void (KsMainWindow::*)()> modes[] = {
        {tr("Standard Screen Mode", "[all]"), &KsMainWindow::setScreenModeNormalSlot},
        {tr("Full Screen with Menu Mode", "[all]"), &KsMainWindow::setScreenModeFullWithMenuSlot},
        {tr("Full Screen Mode", "[all]"), &KsMainWindow::setScreenModeFullSlot}};
    for (const auto& [text, slot] : modes) {
        auto* mode = new QAction(text, m_screenModeGroup);
        mode->setCheckable(true);
        mode->setToolTip(text);
        mode->setWhatsThis(screenModeHelp);
        m_screenModeMenu->addAction(mode);
        connect(mode, &QAction::triggered, this, slot);
    }
    m_viewMenu->addSeparator();
    addIfPresent(m_viewMenu, m_zoomInAction);
    addIfPresent(m_viewMenu, m_zoomOutAction);
    addIfPresent(m_viewMenu, m_actualPixelsAction);
    addIfPresent(m_viewMenu, m_fitOnScreenAction);
    m_viewMenu->addSeparator();

    m_windowMenu = bar->addMenu(tr("&Window", "[all]"));
    m_helpMenu = bar->addMenu(tr("&Help", "[all]"));
    addIfPresent(m_helpMenu, m_helpAction);
    addIfPresent(m_helpMenu, m_tutorialsAction);
    addIfPresent(m_helpMenu, m_homePageAction);
    addIfPresent(m_helpMenu, m_latestNewsAction);
    // Check for Updates and About each get their own separator, and only when they exist.
    if (m_checkForUpdatesAction) {
        m_helpMenu->addSeparator();
        m_helpMenu->addAction(m_checkForUpdatesAction);
    }
    if (m_aboutAction) {
        m_helpMenu->addSeparator();
        m_helpMenu->addAction(m_aboutAction);
    }

    // Each menu is passed with the window to addMenuActionsTo. The order of this list differs from
    // the order of the menu bar.
    for (const QMenu* menu : {m_fileMenu.data(), m_editMenu.data(), m_viewMenu.data(), m_imageMenu.data(),
                              m_windowMenu.data(), m_brushMenu.data(), m_patchMenu.data(), m_helpMenu.data()})
        addMenuActionsTo(menu, this);
}

// Copies the combo box into checkable entries of an exclusive group owned by the menu. Entry i
// stands for combo item i, which syncResolutionMenuSlot relies on. With three items and
// currentIndex 1, the second entry is checked; an empty combo returns -1 and nothing is checked.
QActionGroup* KsMainWindow::fillResolutionMenu(QMenu* menu, const QComboBox* combo)
{
    auto* group = new QActionGroup(menu);
    menu->setToolTip(combo->toolTip());
    menu->setWhatsThis(combo->whatsThis());
    for (int i = 0; i < combo->count(); ++i) {
        auto* entry = new QAction(combo->itemText(i), group);
        entry->setCheckable(true);
        // The enabled state is copied from the combo only while the menu is built; it is not kept
        // in step later.
        entry->setEnabled(combo->isEnabled());
        entry->setToolTip(combo->toolTip());
        entry->setWhatsThis(combo->whatsThis());
        menu->addAction(entry);
    }
    const QList<QAction*> entries = group->actions();
    const int current = combo->currentIndex();
    if (current >= 0 && current < entries.size())
        entries.at(current)->setChecked(true);
    return group;
}

QMenu* KsMainWindow::recentFilesMenu() const
{
    return m_recentFilesMenu;
}

QMenu* KsMainWindow::recentProjectsMenu() const
{
    return m_recentProjectsMenu;
}

QActionGroup* KsMainWindow::resolutionGroup() const
{
    return m_resolutionGroup;
}

// Matches by position, the same order fillResolutionMenu used. An index outside the entries, such
// as -1 from a cleared combo, is ignored. Checking one entry unchecks the others through the
// exclusive group.
void KsMainWindow::syncResolutionMenuSlot(int index)
{
    if (!m_resolutionGroup)
        return;
    const QList<QAction*> entries = m_resolutionGroup->actions();
    if (index >= 0 && index < entries.size())
        entries.at(index)->setChecked(true);
}

// Maps back by text with an exact, case-sensitive match. If the text is no longer in the combo,
// findText gives -1 and the combo is left alone.
void KsMainWindow::syncResolutionComboSlot(QAction* action)
{
    if (!m_viewOptions || !action)
        return;
    QComboBox* combo = m_viewOptions->resolutionSelector();
    const int index = combo->findText(action->text(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// Old mappings are removed before clear() deletes the menu's actions, so the mapper keeps no
// pointers to deleted entries. mapper must be non-null whenever menu is. An empty list leaves the
// menu disabled.
void KsMainWindow::fillRecentMenu(QMenu* menu, QSignalMapper* mapper, const QStringList& paths)
{
    if (!menu)
        return;
    for (QAction* old : menu->actions())
        mapper->removeMappings(old);
    menu->clear();
    menu->setEnabled(!paths.isEmpty());
    for (const QString& path : paths) {
        // The name as it is: a single "&" would mark the next letter as the entry's shortcut.
        QAction* entry = menu->addAction(QString(path).replace(QLatin1Char('&'), QStringLiteral("&&")));
        connect(entry, &QAction::triggered, mapper, QOverload<>::of(&QSignalMapper::map));
        // The mapping keeps the unescaped path: "R&D.png" shows as "R&&D.png", which displays as
        // "R&D.png", and the mapper emits "R&D.png".
        mapper->setMapping(entry, path);
    }
}

void KsMainWindow::recentFilesChanged(const QStringList& files)
{
    // Rebuilds the recent-files menu, if it was created, from the file handler's list.
    fillRecentMenu(m_recentFilesMenu, m_recentFilesMapper, files);
}

void KsMainWindow::recentProjectsChanged(const QStringList& projects)
{
    // Rebuilds the recent-projects menu in the same way.
    fillRecentMenu(m_recentProjectsMenu, m_recentProjectsMapper, projects);
}

void KsMainWindow::helpSlot()
{
    const QString address = KsApp::helpUrl() + QStringLiteral("/About_Kestrine.htm");
    // The flag lives at file scope, so only the first Help request in the whole process is logged,
    // however many windows exist.
    if (!g_helpLogged) {
        g_helpLogged = true;
        Klogger::stream() << "Help is at hand: " << address << Klogger::endl;
    }
    Browser::openOnDesktop(QUrl(address), this);
}

void KsMainWindow::tutorialsSlot()
{
    // Opens the tutorials address from KsApp in the desktop browser, with this window as the
    // parent.
    Browser::openOnDesktop(QUrl(KsApp::tutorialsUrl()), this);
}

// ---- Slots of the view and the model ----------------------------------------------------

void KsMainWindow::aboutSlot()
{
    // The About box is left entirely to KsApp.
    KsApp::about(this);
}

// Inserts a new tab entry just before the first separator that follows an existing tab entry. With
// [Tab A, Tab B, separator, Show Edges] it goes after Tab B. If no tab entry is followed by a
// separator, the action is appended at the end of the menu.
void KsMainWindow::addTabAction(QAction* action)
{
    if (!m_viewMenu || !action)
        return;
    auto isTabEntry = [this](const QAction* entry) {
        if (!m_imageView)
            return false;
        for (const GmAction* tabAction : m_imageView->tabActions())
            if (tabAction == entry)
                return true;
        return false;
    };
    bool pastTabEntries = false;
    for (QAction* entry : m_viewMenu->actions()) {
        if (isTabEntry(entry)) {
            pastTabEntries = true;
        } else if (pastTabEntries && entry->isSeparator()) {
            m_viewMenu->insertAction(entry, action);
            return;
        }
    }
    m_viewMenu->addAction(action);
}

void KsMainWindow::setWindowTitleSlot()
{
    // For a 1024 x 768 "photo.jpg" at a zoom of 0.5, this gives "Name: photo.jpg (1024 x 768) @
    // 50.0%". The zoom part is added only when an image view exists. With no model or source, the
    // title is just the product name.
    QString title = productName();
    const GmModel* model = GmModel::existingInstance();
    if (const KsSourceImage* image = model ? model->source() : nullptr) {
        title += QStringLiteral(": %1").arg(QFileInfo(image->fileName()).fileName());
        title += QStringLiteral(" (%1 x %2)").arg(image->width()).arg(image->height());
        if (m_imageView)
            title += QStringLiteral(" @ %1%").arg(viewZoom() * 100.0, 0, 'f', 1);
    }
    setWindowTitle(title);
}

void KsMainWindow::updateActionEnablednessSlot()
{
    const GmModel* model = GmModel::existingInstance();
    // Reads the current source, if any, and passes it on; a missing model counts as no image.
    updateActionEnabledness(model ? model->source() : nullptr);
}

void KsMainWindow::updateActionEnabledness(const KsSourceImage* image)
{
    // The title is refreshed first, because it also depends on the image.
    setWindowTitleSlot();
    const bool loaded = image != nullptr;
    // Open and Load Project stay enabled whether or not an image is loaded.
    enable(m_openAction, true);
    enable(m_loadProjectAction, true);
    for (QAction* action : {m_closeAction.data(), m_saveAction.data(), m_saveAsAction.data(), m_zoomInAction.data(),
                            m_zoomOutAction.data(), m_fitOnScreenAction.data(), m_actualPixelsAction.data(),
                            m_autoFillKeepAction.data(), m_autoFillDeleteAction.data(), m_showEdgesAction.data(),
                            m_saveProjectAction.data(), m_saveProjectAsAction.data()})
        enable(action, loaded);
    if (m_viewOptions)
        m_viewOptions->setShowVectorEdgesEnabled(loaded);
    // Offered once a project file is open.
    enable(m_revertProjectAction, m_fileHandler && !m_fileHandler->projectPath().isEmpty());
    // This only enables non-empty recent menus and never disables one; fillRecentMenu disables a
    // menu whose list is empty.
    for (QMenu* recent : {m_recentFilesMenu.data(), m_recentProjectsMenu.data()})
        if (recent && !recent->isEmpty())
            recent->setEnabled(true);
}

// present is a bit set of the mask kinds in the image. With only kKeepBit set, Clean All, Clean
// All Keep, Last Selection, Auto-Fill, Revert Mask and Save and Apply are enabled. With Keep and
// Delete both set, Auto-Fill turns off because keep == remove. With 0, only Revert All can stay
// on, if arrow targets exist.
void KsMainWindow::statusesPresentChangedSlot(quint8 present)
{
    const bool keep = present & kKeepBit;
    const bool remove = present & kDeleteBit;
    const bool blend = present & kBlendBit;
    const bool anyMask = keep || remove || blend;
    enable(m_cleanAllAction, anyMask);
    enable(m_cleanKeepAction, keep);
    enable(m_cleanDeleteAction, remove);
    enable(m_cleanComplexAction, blend);
    enable(m_cleanLastSelectionAction, anyMask);
    enable(m_autoFillImageAction, keep != remove);
    updateGenerateMaskEnablednessSlot();
    enable(m_revertMaskAction, anyMask);
    const GmModel* model = GmModel::existingInstance();
    enable(m_revertAllAction, anyMask || (model && !model->arrowTargets().isEmpty()));
    enable(m_saveAndApplyAction, keep || remove);
}

void KsMainWindow::updateGenerateMaskEnablednessSlot()
{
    // Returns if the action was not created. Otherwise the action is enabled only when a model
    // exists, its segmentation is analysed or an analysis is pending, and a Keep or Delete mask is
    // present. Blend alone is not enough.
    if (!m_generateMaskAction)
        return;
    const GmModel* model = GmModel::existingInstance();
    bool usable = false;
    if (model) {
        const SegmentationStuff* segmentation = model->segmentation();
        // A pending analysis may still be writing the completion flag: ask it only without one.
        const bool analysed = segmentation
                              && (segmentation->hasPendingAnalysis()
                                  || segmentation->isAnalysed());
        // The status array is dereferenced without a check, so a model that has a segmentation is
        // expected to have a status array too.
        usable = analysed && (model->statusArray()->statusesPresent() & (kKeepBit | kDeleteBit)) != 0;
    }
    m_generateMaskAction->setEnabled(usable);
}

void KsMainWindow::activeRegionChangedSlot(GmRegion* region)
{
    const GmModel* model = GmModel::existingInstance();
    GmAction* patchKeep = model ? model->autoFillPatchWithKeepAction() : nullptr;
    GmAction* patchDelete = model ? model->autoFillPatchWithDeleteAction() : nullptr;
    // With an active patch, Ctrl+Shift+K and Ctrl+Shift+D go to the model's patch auto-fill
    // actions; without one, they go to the image-wide actions. An action that is missing simply
    // gets no key.
    const QKeySequence keepKey(tr("Ctrl+Shift+K", "[all]"));
    const QKeySequence deleteKey(tr("Ctrl+Shift+D", "[all]"));
    // The keys leave one action before they reach the other: never on two at once.
    if (region) {
        if (m_autoFillKeepAction)
            m_autoFillKeepAction->setShortcut(QKeySequence());
        if (m_autoFillDeleteAction)
            m_autoFillDeleteAction->setShortcut(QKeySequence());
        if (patchKeep)
            patchKeep->setShortcut(keepKey);
        if (patchDelete)
            patchDelete->setShortcut(deleteKey);
    } else {
        if (patchKeep)
            patchKeep->setShortcut(QKeySequence());
        if (patchDelete)
            patchDelete->setShortcut(QKeySequence());
        if (m_autoFillKeepAction)
            m_autoFillKeepAction->setShortcut(keepKey);
        if (m_autoFillDeleteAction)
            m_autoFillDeleteAction->setShortcut(deleteKey);
    }
}

void KsMainWindow::updateShowEdgesSlot()
{
    // There are two sources: the active patch's own properties when its segmentation is checked,
    // and otherwise the edge finder's sensitivity. If the panel for the chosen source is missing,
    // the function returns and leaves the previous enabled state.
    if (!m_viewOptions)
        return;
    const GmModel* model = GmModel::existingInstance();
    const GmRegion* patch = model ? model->activeRegion() : nullptr;
    bool available = false;
    if (patch && patch->segmentation().isChecked()) {
        // The patch's own analysis decides.
        if (!m_patchProperties)
            return;
        available = m_patchProperties->vectorEdgesAvailable();
    } else {
        if (!m_edgeFinder)
            return;
        const SegmentationStuff* record = m_edgeFinder->segmentation();
        // An edge finder without a segmentation record counts as not available.
        available = record && EDOs::vectorEdgesUseful(record->edos().sensitivity().current());
    }
    m_viewOptions->setShowVectorEdgesEnabled(available);
}

// ---- Action slots -----------------------------------------------------------------------

void KsMainWindow::actionNotImplementedSlot(QAction* action)
{
    // Shows the action's text for 5000 ms, the timeout QStatusBar::showMessage takes; a null
    // action shows nothing.
    if (action)
        statusBar()->showMessage(QStringLiteral("Action \"%1\" not yet implemented").arg(action->text()), 5000);
}

void KsMainWindow::connectNotImplemented(QAction* action)
{
    // The lambda captures the action pointer, and this window is the context, so the connection
    // ends when the window is destroyed.
    connect(action, &QAction::triggered, this, [this, action] { actionNotImplementedSlot(action); });
}

void KsMainWindow::invokePreferencesSlot()
{
    // The dialog lives on the stack and exec() blocks until it closes. preferencesChanged is
    // emitted only on Accepted, so Cancel changes nothing downstream.
    KsAppPrefsDialog dialog(this);
    dialog.setModal(true);
    if (dialog.exec() == QDialog::Accepted)
        emit preferencesChanged();
}

void KsMainWindow::homePageSlot()
{
    // This action exists only when the distributor record enables a home page; it opens the
    // distributor's base address.
    Browser::openOnDesktop(QUrl(KsApp::distributorBaseUrl()), this);
}
