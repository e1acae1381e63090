// The main window: its construction, panels and tools, start-up, keys and close.
#include "shell/KsMainWindow.h"

#include "canvas/GmZoomWidget.h"
#include "canvas/KsWorkspace.h"
#include "canvas/Navigator.h"
#include "canvas/TabFilter.h"
#include "colour/ColourWorkspace.h"
#include "colour/ColourWorkspaceSelectTool.h"
#include "document/ForcedEdge.h"
#include "document/GmAction.h"
#include "document/GmColor.h"
#include "document/GmModel.h"
#include "document/GmStatusArray.h"
#include "document/KsSourceImage.h"
#include "document/NamedImage.h"
#include "document/PolyRegion.h"
#include "document/Prompt.h"
#include "document/RectRegion.h"
#include "document/Texts.h"
#include "engine/CommandHooks.h"
#include "engine/DravikThread.h"
#include "panels/CommonBlendOptsWidget.h"
#include "panels/EdgeDetectionOptions.h"
#include "panels/FakeDock.h"
#include "panels/GmSubWindow.h"
#include "panels/ImageBlendingWindow.h"
#include "panels/ImageEdgeFinder.h"
#include "panels/NavigatorWindow.h"
#include "panels/PanelStacking.h"
#include "panels/RegionalProperties.h"
#include "panels/TipWindow.h"
#include "panels/ToolOptions.h"
#include "panels/ToolPalette.h"
#include "panels/ViewOptions.h"
#include "shell/BackgroundPicker.h"
#include "shell/FileHandler.h"
#include "shell/ImageReceiver.h"
#include "shell/Klogger.h"
#include "shell/KsApp.h"
#include "shell/KsMainWindowHelpers.h"
#include "shell/Tunnelry.h"
#include "tools/ArrowTool.h"
#include "tools/CleanTool.h"
#include "tools/ComplexExactTool.h"
#include "tools/ComplexGlobalTool.h"
#include "tools/ComplexLocalTool.h"
#include "tools/DeleteExactTool.h"
#include "tools/DeleteGlobalTool.h"
#include "tools/DeleteLocalTool.h"
#include "tools/EraseExactTool.h"
#include "tools/EraseGlobalTool.h"
#include "tools/EraseLocalTool.h"
#include "tools/ForcedEdgeTool.h"
#include "tools/GmTool.h"
#include "tools/KeepExactTool.h"
#include "tools/KeepGlobalTool.h"
#include "tools/KeepLocalTool.h"
#include "tools/NoTool.h"
#include "tools/PanTool.h"
#include "tools/RegionBrushTool.h"
#include "tools/RegionPolyTool.h"
#include "tools/RegionRectTool.h"
#include "tools/TestRenderTool.h"
#include "tools/ZoomTool.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QProgressBar>
#include <QSignalMapper>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

using namespace mainwindow;

namespace {

// Pointer that instance() returns. The constructor sets it first, and the destructor clears it
// only while it still points at this window.
KsMainWindow* g_mainWindow = nullptr;

} // namespace

// Start-up runs in a fixed order: hooks, view and splitter, file handler, engine worker, actions,
// status bar, menus, panels, tools, then the wiring that needs all of them. Only after that does
// it restore state, open the launch image and run the checks.
KsMainWindow::KsMainWindow() : QMainWindow(nullptr)
{
    // The tools and prompts reach the window through this while it is being built; the layers
    // below the shell through the hook, which answers the same.
    g_mainWindow = this;
    // The hook asks instance() on every call rather than capturing this. Once the destructor
    // clears the pointer, the lower layers get null instead of a window that is gone.
    CommandHooks::setMainWindowHook([] { return static_cast<QWidget*>(KsMainWindow::instance()); });

    setWindowTitle(productName());
    // Once closeEvent accepts, Qt deletes the window, so the destructor below carries out the
    // final teardown.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setIconSize(QSize(24, 24));

    // Set before any tool exists: tools ask the window for a usable tool, and the hand on
    // Space keeps the tab it stands in.
    GmTool::setRevalidateHook([this] { return revalidateCurrentTool(); });
    // This is true only between a Space press that swapped in the pan tool and its release. The
    // QPointer reads as null if the saved tool has been deleted meanwhile.
    GmTool::setHandHoldsToolHook([this] { return !m_toolBeforePanning.isNull(); });
    // The colour dialog says in the status bar which colour it changes.
    GmColor::setStatusMessageHook([this](const QString& message) {
        // An empty message clears the bar instead of showing a blank message.
        if (message.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(message);
    });

    // The view is built before the splitter and the panels, because the navigator, the tools and
    // the tab wiring all connect to it later.
    m_imageView = new ImageView(this);
    m_imageView->setObjectName(QStringLiteral("imageView_"));
    connect(m_imageView, &ImageView::addTabAction, this, &KsMainWindow::addTabAction);
    connect(m_imageView, &ImageView::viewTabChanged, this, &KsMainWindow::updateActionEnablednessSlot);
    connect(m_imageView, &ImageView::zoomChanged, this, &KsMainWindow::setWindowTitleSlot);

    // The image view takes the first splitter slot and the dock the second. Stretch factors 1 and
    // 0 give all extra width to the image, and neither side can be collapsed to nothing.
    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setObjectName(QStringLiteral("Main Splitter"));
    m_splitter->addWidget(m_imageView);
    m_dock = new FakeDock(m_splitter);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    setCentralWidget(m_splitter);

    // This also creates the two recent-list mappers whose queued connections open the chosen
    // entry.
    createFileHandler();

    // The worker exists before the actions, the status bar and the panels are built.
    // connectEngineWorker reads it from the member, so the assignment must come first.
    m_engineWorker = new DravikThread();
    connectEngineWorker();

    // The status bar needs the Cancel and Show Object Edges actions; the tools need the menus,
    // the tool action group and the options strip; the palette needs the tools.
    createActions();
    createStatusBar();
    createMenus();
    createSubWindows();
    createTools();

    // This comes after createTools because it wires the zoom tool's slider to the navigator. It
    // does nothing when there is no navigator window.
    connectZoomThroughNavigator();

    GmModel* model = GmModel::instance();
    connect(model->statusArray(), &GmStatusArray::statusesPresentChanged, this,
            &KsMainWindow::statusesPresentChangedSlot);

    // This needs the three region tools from createTools and the two panels from createSubWindows.
    // A panel that is missing is simply not connected.
    connectPatchTools();

    connect(model, &GmModel::imageClosedForLackOfMemory, this, &KsMainWindow::imageClosedForLackOfMemorySlot);
    connect(model, &GmModel::smegChanged, this, &KsMainWindow::updateShowEdgesSlot);
    connect(model, &GmModel::activeRegionChanged, this, &KsMainWindow::updateShowEdgesSlot);
    // Both pointers come from createStatusBar and createSubWindows; the opacity link is made only
    // when both exist.
    if (m_colourWorkspace && m_viewOptions)
        connect(m_viewOptions, &ViewOptions::opacityChanged, m_colourWorkspace, &ColourWorkspace::opacityChanged);

    // This runs after createSubWindows has filled the list. It sets each panel's toggle for the
    // tab shown at start-up and then follows later tab changes.
    connectSubWindowsToViewTabs();

    connect(m_imageView, &ImageView::viewTabChanged, this, &KsMainWindow::viewTabChangedSlot);
    // qobject_cast gives null when the core application is not a QApplication, and focus changes
    // are then not followed.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(application, &QApplication::focusChanged, this, &KsMainWindow::focusChangedSlot);

    // The window state is restored before the control file is read, and the file is read before
    // the launch image opens. That way the image opens with the paths the file gave.
    connectViewSlots();
    restoreWindowState();
    readControlFile();
    openLaunchImage();

    // The problem report needs the window as the owner of its box.
    if (Klogger* logger = Klogger::instance())
        logger->reportProblems(this);

    // This runs last. It installs the drop hook and then the application's own checks, once the
    // window is complete.
    runStartUpChecks();
}

// Teardown order: cut every signal into this window, clear the hooks whose lambdas capture this,
// delete the file handler and the tools, and then stop a worker the close sequence did not
// release.
KsMainWindow::~KsMainWindow()
{
    // The children go after this body: nothing they announce on their way out may reach a
    // window that is half gone.
    if (m_imageView)
        m_imageView->disconnect(this);
    if (QCoreApplication* application = QCoreApplication::instance())
        application->disconnect(this);
    // existingInstance is used, not instance, so teardown never creates a model just to disconnect
    // from it.
    if (GmModel* model = GmModel::existingInstance()) {
        model->disconnect(this);
        model->statusArray()->disconnect(this);
    }
    // Each hook here captures this. Clearing them keeps tools and zoom widgets that outlive the
    // body from calling into a destroyed window.
    GmTool::setRevalidateHook(nullptr);
    GmTool::setHandHoldsToolHook(nullptr);
    GmColor::setStatusMessageHook(nullptr);
    GmTool::setClearColourHighlightHook(nullptr);
    GmZoomWidget::setColourHighlightShownHook(nullptr);
    GmZoomWidget::setImageMenuActionsHook(nullptr);
    GmZoomWidget::setShowActionsHook(nullptr);
    GmZoomWidget::setBackgroundBrushHook(nullptr);

    // The handler is deleted by hand before the tools, even though it is a child of this window.
    // Deleting a QObject child removes it from its parent, so Qt will not delete it a second time.
    delete m_fileHandler;
    m_fileHandler = nullptr;
    deleteTools();

    // Closed without the close sequence (the loop ended otherwise, or start-up failed): the
    // worker stops here, cutting a running command short.
    if (m_engineWorker) {
        m_engineWorker->disconnect(this);
        // The flag is read before the delete, since the worker cannot be asked afterwards.
        const bool libraryDead = m_engineWorker->isLibraryDead();
        delete m_engineWorker;
        m_engineWorker = nullptr;
        // The image was never closed: its library, with the sessions and the status image,
        // goes now that no worker uses it. A library that failed may not be called again.
        GmModel* model = GmModel::existingInstance();
        // DvFinish runs only on a library that is still alive and still set on the model. The
        // model is then told it has none, so nothing finishes it twice.
        if (!libraryDead && model && model->library()) {
            DvFinish(model->library());
            model->setLibrary(nullptr);
        }
    }
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
}

// This is null before the constructor runs and after the destructor ends.
KsMainWindow* KsMainWindow::instance()
{
    return g_mainWindow;
}

// ---- Construction steps ----------------------------------------------------------------

void KsMainWindow::createFileHandler()
{
    m_fileHandler = new FileHandler(this);
    // Each mapper turns a recent-list menu action into the string it was mapped with, and emits
    // that as mappedString.
    m_recentFilesMapper = new QSignalMapper(this);
    m_recentProjectsMapper = new QSignalMapper(this);
    // Queued: the file opens once the menu has closed. The handler asks before the current
    // work is dropped.
    connect(m_recentFilesMapper, &QSignalMapper::mappedString, m_fileHandler, &FileHandler::recentFileChosenSlot,
            Qt::QueuedConnection);
    connect(m_recentProjectsMapper, &QSignalMapper::mappedString, m_fileHandler,
            &FileHandler::recentProjectChosenSlot, Qt::QueuedConnection);
}

void KsMainWindow::connectEngineWorker()
{
    DravikThread* worker = m_engineWorker;
    // The window follows the worker's command life cycle: started, finished, cancelling, discarded
    // and progress. It also follows the worker's state changes and its library or memory failures.
    connect(worker, &DravikThread::commandStarted, this, &KsMainWindow::commandStartedSlot);
    connect(worker, &DravikThread::commandFinished, this, &KsMainWindow::commandFinishedSlot);
    connect(worker, &DravikThread::commandCancelling, this, &KsMainWindow::commandCancellingSlot);
    connect(worker, &DravikThread::commandDiscarded, this, &KsMainWindow::commandDiscardedSlot);
    // Emitted on the worker thread: it arrives queued.
    connect(worker, &DravikThread::commandProgress, this, &KsMainWindow::commandProgressSlot);
    // The Cancel action's enabled state follows every state change of the worker.
    connect(worker, &DravikThread::stateChanged, this, &KsMainWindow::updateCancelEnabledness);
    connect(worker, &DravikThread::deadLibrary, this, &KsMainWindow::internalErrorSlot);
    connect(worker, &DravikThread::outOfMemory, this, &KsMainWindow::outOfMemorySlot);
    // The out-of-memory flag is cleared whenever the worker's queue runs empty.
    connect(worker, &DravikThread::queueEmptied, this, [this] { m_outOfMemoryTold = false; });
    connect(worker, &DravikThread::submissionRejectedLibraryDead, this,
            &KsMainWindow::submissionRejectedOnDeadLibSlot);
}

void KsMainWindow::createStatusBar()
{
    QStatusBar* bar = statusBar();
    // This relies on createActions having run first. Without a Cancel action the bar gets no
    // cancel button.
    if (m_cancelAction) {
        m_cancelButton = new QToolButton;
        m_cancelButton->addAction(m_cancelAction);
        // As the default action, the button takes the action's icon, text, tooltip and enabled
        // state, and clicking it triggers the action.
        m_cancelButton->setDefaultAction(m_cancelAction);
        QSizePolicy policy = m_cancelButton->sizePolicy();
        // MinimumExpanding vertically lets the button fill the height of the status bar.
        policy.setVerticalPolicy(QSizePolicy::MinimumExpanding);
        m_cancelButton->setSizePolicy(policy);
        bar->addPermanentWidget(m_cancelButton);
    }

    m_progressContainer = new QWidget;
    auto* layout = new QHBoxLayout(m_progressContainer);
    layout->setSpacing(10);
    layout->setContentsMargins(0, 0, 0, 0);
    m_progressBar = new QProgressBar;
    m_progressBar->setWhatsThis(ksAppTr("<b>Progress Bar</b><p>Indicates time spent and remaining till a "
                                        "command is complete. Click the red cross button to cancel "
                                        "the command.</p>",
                                        "[tip]"));
    // The bar runs from 0 to 100 without a text label and starts empty.
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    layout->addWidget(m_progressBar);
    bar->addPermanentWidget(m_progressContainer);

    m_viewOptions = new ViewOptions;
    bar->addPermanentWidget(m_viewOptions);
    GmModel* model = GmModel::instance();
    // Any change in the view options goes to the model's signalDirtyImageSlot.
    connect(m_viewOptions, &ViewOptions::modified, model, [model] { model->signalDirtyImageSlot(); });
    if (m_showEdgesAction) {
        // This two-way link ends after one round trip, because QAction::setChecked emits toggled
        // only when the checked state really changes.
        connect(m_showEdgesAction, &QAction::toggled, m_viewOptions, &ViewOptions::setShowVectorEdges);
        connect(m_viewOptions, &ViewOptions::showVectorEdges, m_showEdgesAction, &QAction::setChecked);
    }
    // The edges switch starts disabled; it stays that way until something enables it.
    m_viewOptions->setShowVectorEdgesEnabled(false);

    QSizePolicy policy = bar->sizePolicy();
    // MinimumExpanding horizontally lets the status bar take the full width of the window.
    policy.setHorizontalPolicy(QSizePolicy::MinimumExpanding);
    bar->setSizePolicy(policy);
}

void KsMainWindow::createSubWindows()
{
    GmModel* model = GmModel::instance();
    m_panelStacking = new PanelStacking(this);

    // Each panel gets the Window menu and its own translated shortcut text, for the toggle entry
    // it adds there.
    m_tipWindow = new TipWindow(this, m_windowMenu, tr("Ctrl+T", "[all]"));
    m_tipWindow->setObjectName(QStringLiteral("tipWindow_"));
    // This is called only after the TipWindow exists, so the welcome text has a window to appear
    // in.
    showWelcomeTip();

    m_navigatorWindow = new NavigatorWindow(this, m_windowMenu, tr("F6", "[all]"));
    m_navigatorWindow->setObjectName(QStringLiteral("navigatorWindow_"));
    Navigator* navigator = m_navigatorWindow->navigator();
    // The navigator and the view steer each other. The navigator's box moves or centres the
    // viewport, and each viewport change moves the box back to match.
    connect(model, &GmModel::tellImageChanged, navigator, &Navigator::updateImage);
    connect(navigator, &Navigator::rectChanged, m_imageView, &ImageView::moveImageViewportToSlot);
    connect(navigator, &Navigator::rectCenterChanged, m_imageView, &ImageView::centreViewportOnSlot);
    connect(m_imageView, &ImageView::sayViewportRectChanged, m_navigatorWindow, &NavigatorWindow::setRectSlot);
    connect(m_navigatorWindow, &NavigatorWindow::requestZoomTo, m_imageView, &ImageView::zoomToSlot);

    m_edgeFinder = new ImageEdgeFinder(this, m_windowMenu, tr("F7", "[all]"));
    // Both docked panels keep their width when the dock is resized.
    m_edgeFinder->setKeepWidth(true);
    m_blendingWindow = new ImageBlendingWindow(this, m_windowMenu, tr("F8", "[all]"));
    m_blendingWindow->setKeepWidth(true);
    // A run ended by a signal then keeps what a normal exit would, once "Restore from Last
    // Session" is turned on.
    connect(this, &KsMainWindow::preferencesChanged, m_edgeFinder->edgeOptions(),
            &EdgeDetectionOptions::preferencesConfirmedSlot);
    connect(this, &KsMainWindow::preferencesChanged, m_blendingWindow->blendOptions(),
            &CommonBlendOptsWidget::preferencesConfirmedSlot);
    connect(this, &KsMainWindow::preferencesChanged, m_viewOptions, &ViewOptions::preferencesConfirmedSlot);

    // The options toolbar is built after the panels have added their Window menu entries, so its
    // toggle comes after a separator at the end of that menu.
    createOptionsToolBar();

    // The colour workspace and the regional properties panel float by default, and they send
    // Escape to this window instead of handling it themselves.
    m_colourWorkspace = new ColourWorkspace(m_windowMenu, QStringLiteral("C"), this);
    m_colourWorkspace->setFloating(true, false);
    connect(m_colourWorkspace, &GmSubWindow::escapeKeyPressed, this, &KsMainWindow::subWindowEscapeSlot);

    m_patchProperties = new RegionalProperties(this, m_windowMenu, QStringLiteral("F9"));
    m_patchProperties->setFloating(true, false);
    connect(m_patchProperties, &GmSubWindow::escapeKeyPressed, this, &KsMainWindow::subWindowEscapeSlot);

    connect(model, &GmModel::resolutionChanged, m_viewOptions, &ViewOptions::syncResolutionSlot);
    connect(model, &GmModel::resolutionChanged, this, &KsMainWindow::setWindowTitleSlot);

    // Only these four panels live in the dock beside the image. The colour workspace and the
    // properties panel stay floating.
    for (GmSubWindow* docked : {static_cast<GmSubWindow*>(m_edgeFinder), static_cast<GmSubWindow*>(m_blendingWindow),
                                static_cast<GmSubWindow*>(m_navigatorWindow), static_cast<GmSubWindow*>(m_tipWindow)})
        if (docked)
            docked->setDock(m_dock);

    // The list is cleared first, so the same panel is never added twice if this runs again.
    m_subWindows.clear();
    for (GmSubWindow* window :
         {static_cast<GmSubWindow*>(m_colourWorkspace), static_cast<GmSubWindow*>(m_patchProperties),
          static_cast<GmSubWindow*>(m_navigatorWindow), static_cast<GmSubWindow*>(m_edgeFinder),
          static_cast<GmSubWindow*>(m_blendingWindow), static_cast<GmSubWindow*>(m_tipWindow)})
        if (window) {
            m_subWindows.append(window);
            // This window filters each panel's events and registers it with the shared stacking.
            window->installEventFilter(this);
            m_panelStacking->add(window);
            window->setStacking(m_panelStacking);
        }
}

void KsMainWindow::createOptionsToolBar()
{
    const QString title = tr("Options", "[all]");
    // QMainWindow::saveState and restoreState need a toolbar object name to save and restore its
    // position.
    m_optionsToolBar = addToolBar(title);
    m_optionsToolBar->setObjectName(QStringLiteral("ToolBar-") + title);
    // The strip may be docked only at the top or the bottom of the window.
    m_optionsToolBar->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    m_windowMenu->addSeparator();
    m_windowMenu->addAction(m_optionsToolBar->toggleViewAction());

    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("OptionsWidget"));
    widget->setMinimumHeight(30);
    auto* layout = new QHBoxLayout(widget);
    layout->setObjectName(QStringLiteral("OptionsLayout"));
    layout->setAlignment(Qt::AlignHCenter);
    m_optionsToolBar->addWidget(widget);
    // The one strip every tool shows its options in.
    layout->addWidget(GmTool::defaultToolOptions(), 1);
}

// Panels are kept as QPointers. A panel that has been deleted reads as null and is left out of the
// returned list.
QList<GmSubWindow*> KsMainWindow::subWindows() const
{
    QList<GmSubWindow*> windows;
    for (const QPointer<GmSubWindow>& window : m_subWindows)
        if (window)
            windows.append(window.data());
    return windows;
}

void KsMainWindow::createTools()
{
    // Every tool shares one exclusive action group and one options strip, so only one tool is
    // checked at a time.
    QActionGroup* group = GmTool::sharedActionGroup();
    ToolOptions* options = GmTool::defaultToolOptions();

    // The placeholder tool is the first: the fallbacks need it.
    m_noTool = new NoTool(group, nullptr, options);
    // An available placeholder is made current by triggering its action. Otherwise
    // revalidateCurrentTool looks for a fallback, and it returns false if there is no current tool
    // yet.
    if (m_noTool->isAvailable()) {
        if (GmTool::currentTool() != m_noTool)
            m_noTool->action()->trigger();
    } else {
        revalidateCurrentTool();
    }

    // The test render tool goes first in the Image menu, with a separator before the arrow, clean
    // and forced edge tools.
    m_testRenderTool = new TestRenderTool(group, m_imageMenu, nullptr, options);
    m_imageMenu->addSeparator();
    m_arrowTool = new ArrowTool(group, m_imageMenu, nullptr, options);
    connect(m_imageView, &ImageView::activateArrowTargetAt, m_arrowTool, &ArrowTool::activateArrowTargetAtSlot);
    m_cleanTool = new CleanTool(group, m_imageMenu, nullptr, options);
    m_forcedEdgeTool = new ForcedEdgeTool(group, m_imageMenu, nullptr, options);

    // There are twelve brushes: keep, delete, complex and erase, each in an exact, a local and a
    // global form, all placed in the Brush menu.
    m_keepExactBrush = new KeepExactTool(group, m_brushMenu, nullptr, options);
    m_deleteExactBrush = new DeleteExactTool(group, m_brushMenu, nullptr, options);
    m_complexExactBrush = new ComplexExactTool(group, m_brushMenu, nullptr, options);
    m_eraseExactBrush = new EraseExactTool(group, m_brushMenu, nullptr, options);
    m_keepLocalBrush = new KeepLocalTool(group, m_brushMenu, nullptr, options);
    m_deleteLocalBrush = new DeleteLocalTool(group, m_brushMenu, nullptr, options);
    m_complexLocalBrush = new ComplexLocalTool(group, m_brushMenu, nullptr, options);
    m_eraseLocalBrush = new EraseLocalTool(group, m_brushMenu, nullptr, options);
    m_keepGlobalBrush = new KeepGlobalTool(group, m_brushMenu, nullptr, options);
    m_deleteGlobalBrush = new DeleteGlobalTool(group, m_brushMenu, nullptr, options);
    m_complexGlobalBrush = new ComplexGlobalTool(group, m_brushMenu, nullptr, options);
    m_eraseGlobalBrush = new EraseGlobalTool(group, m_brushMenu, nullptr, options);

    m_regionRectTool = new RegionRectTool(group, m_patchMenu, nullptr, options);
    m_regionPolyTool = new RegionPolyTool(group, m_patchMenu, nullptr, options);
    m_regionBrushTool = new RegionBrushTool(group, m_patchMenu, nullptr, options);
    m_patchMenu->addSeparator();
    GmModel* model = GmModel::instance();
    // The model's patch actions are appended to the Patch menu. addIfPresent skips any that the
    // model does not provide.
    for (QAction* action : {static_cast<QAction*>(model->deletePatchAction()),
                            static_cast<QAction*>(model->clearMaskInPatchAction()),
                            static_cast<QAction*>(model->protectPatchAction()),
                            static_cast<QAction*>(model->autoFillPatchWithKeepAction()),
                            static_cast<QAction*>(model->autoFillPatchWithDeleteAction()),
                            static_cast<QAction*>(model->previewPatchAction())})
        addIfPresent(m_patchMenu, action);
    // Its key works on the active forced edge; it has no menu entry.
    if (QAction* deleteEdge = model->deleteForcedEdgeAction())
        addAction(deleteEdge);

    // The pan tool is also kept under its concrete type, so its tellPan signal can be connected
    // further down.
    auto* pan = new PanTool(group, m_viewMenu, nullptr, options);
    m_panTool = pan;
    m_zoomTool = new ZoomTool(group, m_viewMenu, nullptr, options);

    // The colour sampler is built around the colour workspace and takes no second menu argument,
    // unlike the other tools.
    m_colourSamplerTool = new ColourWorkspaceSelectTool(m_colourWorkspace, group, m_imageMenu, options);

    // The palette is built only after every tool exists, since it puts each tool's action on a
    // button.
    createToolPalette();

    // The tools' and the panels' keys work with the menu bar hidden too; the menus got these
    // entries after the first pass over them.
    for (const QMenu* menu :
         {m_imageMenu.data(), m_brushMenu.data(), m_patchMenu.data(), m_viewMenu.data(), m_windowMenu.data()})
        addMenuActionsTo(menu, this);

    connect(pan, &PanTool::tellPan, m_imageView, &ImageView::panImageViewportSlot);
    connect(m_arrowTool, &ArrowTool::zoomToRectSignal, m_imageView, &ImageView::moveImageViewportToSlot);
    connect(m_zoomTool, &ZoomTool::zoomToRectSignal, m_imageView, &ImageView::minCheckedMoveImageViewportToSlot);
    connect(m_zoomTool, &ZoomTool::actualPixelsSignal, m_imageView, &ImageView::zoomTo100PercentSlot);
    connect(m_zoomTool, &ZoomTool::fitScreenSignal, m_imageView, &ImageView::fitImageOnScreenSlot);
    // A click steps from the view's own zoom, not from the navigator's rounded and clamped box.
    connect(m_zoomTool, &ZoomTool::zoomInSignal, m_imageView, &ImageView::zoomInSlot);
    connect(m_zoomTool, &ZoomTool::zoomOutSignal, m_imageView, &ImageView::zoomOutSlot);
    if (m_navigatorWindow) {
        connect(m_navigatorWindow, &NavigatorWindow::zoomInEnabled, m_zoomTool, &ZoomTool::zoomInEnabledSlot);
        connect(m_navigatorWindow, &NavigatorWindow::zoomOutEnabled, m_zoomTool, &ZoomTool::zoomOutEnabledSlot);
    }

    // The brush size is shared by every brush, so one brush's slots serve them all.
    const auto brushSizeAction = [this](const QString& text, const QString& key) {
        auto* action = new GmAction(text, this);
        action->setShortcut(QKeySequence(key, QKeySequence::NativeText));
        addAction(action);
        return action;
    };
    m_increaseBrushSizeAction = brushSizeAction(tr("Increase Brush Size", "[all]"),
                                                tr("]", "[all] shortcut for increasing brush size"));
    m_decreaseBrushSizeAction = brushSizeAction(tr("Decrease Brush Size", "[all]"),
                                                tr("[", "[all] shortcut for increasing brush size"));
    // Both size actions go to a single brush's slots; the existing comment explains why one is
    // enough.
    connect(m_increaseBrushSizeAction, &QAction::triggered, m_deleteExactBrush,
            &BrushingTool::increaseBrushSizeSlot);
    connect(m_decreaseBrushSizeAction, &QAction::triggered, m_deleteExactBrush,
            &BrushingTool::decreaseBrushSizeSlot);

    // The hooks are installed after the colour workspace, the patch panel and the mask actions all
    // exist.
    setShellHooks();
}

void KsMainWindow::createToolPalette()
{
    m_toolPalette = new ToolPalette(this, m_windowMenu, tr("F5", "[all]"));
    m_toolPalette->installEventFilter(this);
    m_panelStacking->add(m_toolPalette);
    m_toolPalette->setStacking(m_panelStacking);
    // The header takes two logo images, a tooltip and the distributor's base address for its link.
    m_toolPalette->setHeader(QStringLiteral(":images/brand_logo_blue.png"), QStringLiteral(":images/brand_logo.png"),
                             tr("Go To Orlenth Homepage", "[all]"), KsApp::distributorBaseUrl());

    ToolPalette* palette = m_toolPalette;
    // These six brushes each get their own palette button.
    for (GmTool* tool : {static_cast<GmTool*>(m_keepExactBrush), static_cast<GmTool*>(m_deleteExactBrush),
                         static_cast<GmTool*>(m_keepLocalBrush), m_deleteLocalBrush,
                         static_cast<GmTool*>(m_keepGlobalBrush), static_cast<GmTool*>(m_deleteGlobalBrush)})
        palette->addAction(tool->action());
    // Each menu button holds three related tools behind one palette button: the erase brushes, the
    // complex brushes and the region tools.
    const auto menuButton = [palette](std::initializer_list<GmTool*> tools) {
        QList<QAction*> actions;
        for (GmTool* tool : tools)
            actions.append(tool->action());
        palette->addActionMenuButton(actions);
    };
    menuButton({m_eraseExactBrush, m_eraseLocalBrush, m_eraseGlobalBrush});
    menuButton({m_complexExactBrush, m_complexLocalBrush, m_complexGlobalBrush});
    menuButton({m_regionRectTool, m_regionPolyTool, m_regionBrushTool});
    for (GmTool* tool : {static_cast<GmTool*>(m_forcedEdgeTool), static_cast<GmTool*>(m_colourSamplerTool),
                         static_cast<GmTool*>(m_testRenderTool), static_cast<GmTool*>(m_cleanTool),
                         static_cast<GmTool*>(m_arrowTool)})
        palette->addAction(tool->action());
    // Each button pairs a tool with a view action: pan with Fit on Screen, and zoom with Actual
    // Pixels.
    palette->addDoubleClickButton(m_panTool->action(), m_fitOnScreenAction);
    palette->addDoubleClickButton(m_zoomTool->action(), m_actualPixelsAction);
    palette->addSeparator();

    m_backgroundPicker = new BackgroundPicker;
    palette->addWidget(m_backgroundPicker, 2, 2, Qt::AlignCenter);
    connect(m_backgroundPicker, &BackgroundPicker::activeBrushChanged, GmModel::instance(),
            [] { GmModel::instance()->signalDirtyImageSlot(); });
    palette->addSeparator();

    palette->addAction(m_generateMaskAction, 2);

    // The palette gets its own copy of the workspace toggle. For example, a click toggles the copy
    // itself, triggers the real toggle, and that toggle's toggled signal sets the copy's check to
    // match. So the copy and the panel stay in step.
    if (m_colourWorkspace) {
        QAction* toggle = m_colourWorkspace->toggleViewAction();
        auto* entry = new QAction(QIcon(QStringLiteral(":images/palette.png")), toggle->text(), this);
        entry->setCheckable(toggle->isCheckable());
        entry->setChecked(toggle->isChecked());
        entry->setToolTip(m_colourWorkspace->toolTip());
        QString tip = m_colourWorkspace->whatsThis();
        // The shortcut of the real toggle is added to the copy's What's This text, since the copy
        // has no shortcut of its own.
        appendShortcutToTip(tip, toggle->shortcut());
        entry->setWhatsThis(tip);
        connect(entry, &QAction::triggered, toggle, &QAction::trigger);
        connect(toggle, &QAction::toggled, entry, &QAction::setChecked);
        m_colourWorkspacePaletteAction = entry;
        palette->addAction(entry, 2);
    }
    palette->addSeparator();

    // The screen mode buttons come last, after the final separator.
    addScreenModeButtons();
}

void KsMainWindow::setShellHooks()
{
    // When there is no colour workspace, this hook does nothing.
    GmTool::setClearColourHighlightHook([this] {
        if (m_colourWorkspace)
            m_colourWorkspace->colourDisplay()->unHighlight();
    });
    // The highlight counts as shown only while the colour workspace exists and is visible.
    GmZoomWidget::setColourHighlightShownHook([this] { return m_colourWorkspace && m_colourWorkspace->isVisible(); });
    // The four actions come from QPointers, so an action that has been deleted shows up in this
    // list as null.
    GmZoomWidget::setImageMenuActionsHook([this] {
        return QList<QAction*>{m_autoFillImageAction.data(), m_autoFillKeepAction.data(),
                               m_autoFillDeleteAction.data(), m_generateMaskAction.data()};
    });
    // A field for a missing panel keeps the default value from ShowActions.
    GmZoomWidget::setShowActionsHook([this] {
        GmZoomWidget::ShowActions actions;
        if (m_patchProperties)
            actions.patchProperties = m_patchProperties->toggleViewAction();
        if (m_colourWorkspace)
            actions.colourWorkspace = m_colourWorkspace->toggleViewAction();
        return actions;
    });
}

void KsMainWindow::connectZoomThroughNavigator()
{
    // The menu's zoom actions step through the navigator, and the navigator turns each action off
    // when the zoom reaches its limit.
    if (!m_navigatorWindow)
        return;
    NavigatorWindow* navigator = m_navigatorWindow;
    if (m_zoomInAction) {
        connect(m_zoomInAction, &QAction::triggered, navigator, &NavigatorWindow::zoomInSlot);
        connect(navigator, &NavigatorWindow::zoomInEnabled, m_zoomInAction, &QAction::setEnabled);
    }
    if (m_zoomOutAction) {
        connect(m_zoomOutAction, &QAction::triggered, navigator, &NavigatorWindow::zoomOutSlot);
        connect(navigator, &NavigatorWindow::zoomOutEnabled, m_zoomOutAction, &QAction::setEnabled);
    }
    if (m_zoomTool) {
        connect(navigator, &NavigatorWindow::zoomSliderChange, m_zoomTool, &ZoomTool::setZoomSliderValue);
        connect(m_zoomTool, &ZoomTool::zoomSliderChanged, navigator, &NavigatorWindow::syncBoxFromSliderSlot);
    }
}

void KsMainWindow::connectPatchTools()
{
    // A patch just drawn shows its properties and its colours, and the Select tool takes over.
    for (GmTool* tool : {static_cast<GmTool*>(m_regionRectTool), static_cast<GmTool*>(m_regionPolyTool),
                         static_cast<GmTool*>(m_regionBrushTool)}) {
        // The loop skips any region tool that was not created.
        if (!tool)
            continue;
        if (m_patchProperties)
            connect(tool, &GmTool::userCreatedRegion, m_patchProperties, &GmSubWindow::userShow);
        connect(tool, &GmTool::userCreatedRegion, this, &KsMainWindow::regionCreatedSlot);
        if (m_colourWorkspace)
            connect(tool, &GmTool::userCreatedRegion, m_colourWorkspace, &GmSubWindow::userShow);
    }
}

void KsMainWindow::connectSubWindowsToViewTabs()
{
    // The tab is read once, and each toggle is enabled only if the panel's usableViewTabs mask has
    // that tab's bit. For example, a mask of 0b011 with a tab value of 0b100 gives 0, so the
    // toggle is disabled.
    const ImageView::ViewTab tab = m_imageView->currentViewTab();
    for (GmSubWindow* window : subWindows()) {
        // The lambda turns the enum into an int, because the panel slot takes an int.
        connect(m_imageView, &ImageView::viewTabChanged, window,
                [window](ImageView::ViewTab changed) { window->viewTabChangedSlot(int(changed)); });
        window->toggleViewAction()->setEnabled((window->usableViewTabs() & int(tab)) != 0);
        window->updateVisibility();
    }
}

void KsMainWindow::connectViewSlots()
{
    // Tab and Shift+Tab on the image, wherever the focus is inside it.
    for (TabFilter* filter : {m_imageView->tabFilter(), m_imageView->workspace()->tabFilter(),
                              m_imageView->canvas() ? m_imageView->canvas()->tabFilter() : nullptr})
        if (filter)
            connect(filter, &TabFilter::tabPressed, this, &KsMainWindow::tabPressed);

    GmZoomWidget::setBackgroundBrushHook([this] { return backgroundBrush(); });

    // The two-way resolution sync is built only when both the selector and the menu group exist.
    if (m_viewOptions && m_resolutionGroup) {
        // The selector's own handler asks the model first; when the user refuses the change it
        // has put the selector back before this runs, so the menu takes what the selector
        // shows now rather than the choice that was refused.
        const QComboBox* selector = m_viewOptions->resolutionSelector();
        connect(selector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, selector] { syncResolutionMenuSlot(selector->currentIndex()); });
        // A resolution the model chooses itself (for a large image, from a project) reaches the
        // selector without its signal; the menu follows it there.
        connect(GmModel::instance(), &GmModel::resolutionChanged, this,
                [this, selector] { syncResolutionMenuSlot(selector->currentIndex()); });
        // Choosing a menu entry sets the selector, which in turn runs the selector's own handler.
        connect(m_resolutionGroup, &QActionGroup::triggered, this, &KsMainWindow::syncResolutionComboSlot);
    }

    if (m_fileHandler) {
        connect(m_fileHandler, &FileHandler::recentFilesChanged, this, &KsMainWindow::recentFilesChanged);
        connect(m_fileHandler, &FileHandler::recentProjectsChanged, this, &KsMainWindow::recentProjectsChanged);
        // The menus are filled from the current lists right away, instead of waiting for the first
        // change signal.
        recentFilesChanged(m_fileHandler->recentFiles());
        recentProjectsChanged(m_fileHandler->recentProjects());
    }
}

void KsMainWindow::loadNamedImage(const NamedImage& image)
{
    // The source is deleted here when it is invalid, when there is no handler, or when the handler
    // refuses it. A null second argument means there is no output image.
    auto* source = new KsSourceImage(image);
    // The handler owns what it accepts.
    if (!source->isValid() || !m_fileHandler || !m_fileHandler->setSourceImage(source, nullptr))
        delete source;
}

void KsMainWindow::loadImage(const QString& path)
{
    if (!m_fileHandler)
        return;
    // An empty path opens the file dialog, and cancelling the dialog returns without loading
    // anything.
    QString file = path;
    if (file.isEmpty()) {
        file = m_fileHandler->askImageFilename(this);
        if (file.isEmpty())
            return;
    }
    // Through the handler's own entry, which asks before unsaved work goes.
    m_fileHandler->loadFile(file);
}

void KsMainWindow::loadImage()
{
    loadImage(QString());
}

void KsMainWindow::receivedTextSlot(const QString&) {}

void KsMainWindow::fileSaveSlot()
{
    // The handler's Save: Save As without a cut-out file yet, nothing without an image.
    if (m_fileHandler)
        m_fileHandler->fileSaveSlot();
}

QBrush KsMainWindow::backgroundBrush() const
{
    // The background is white when there is no picker, for example before createToolPalette has
    // run or after deleteTools.
    return m_backgroundPicker ? m_backgroundPicker->primaryBrush() : QBrush(Qt::white);
}

void KsMainWindow::readControlFile()
{
    Tunnelry* controlFile = Tunnelry::current();
    if (!controlFile)
        return;
    // Start-up read it a moment ago; should it have gone since, the paths it gave stand.
    try {
        // read reports failure by throwing a QString. The failure is logged as a warning and
        // start-up goes on.
        controlFile->read();
    } catch (const QString& error) {
        qWarning("%s", qUtf8Printable(error));
    }
}

void KsMainWindow::openLaunchImage()
{
    KsApp* app = KsApp::instance();
    if (!app || !m_fileHandler)
        return;
    // A standalone start opens the first command-line argument if there is one. For example, for
    // arguments {"app", "photo.png"}, size 2 is greater than 1, so "photo.png" is loaded.
    if (app->launchMode() == LaunchStandalone) {
        const QStringList arguments = QCoreApplication::arguments();
        if (arguments.size() > 1)
            m_fileHandler->loadFile(arguments.at(1));
        return;
    }
    // The launch keeps the images it prepared; the model only refers to them.
    m_fileHandler->setSourceImage(app->sourceImage(), app->outputImage());
}

void KsMainWindow::switchToWorkspaceTab()
{
    m_imageView->ensureTabAllows(ImageView::Workspace, ImageView::Workspace);
}

void KsMainWindow::runStartUpChecks()
{
    // Images dropped on the canvas come to this window.
    GmZoomWidget::setDropSinkHook(&ImageReceiver::receiveMimeData);
    if (KsApp* app = KsApp::instance())
        app->runStartUpChecks();
}

void KsMainWindow::receivedImageSlot(NamedImage image)
{
    // The retry lambda holds its own copy of the image. If the check is put off behind a project
    // write, the same image is offered again once the wait ends.
    if (!okToClose(tr("Unsaved changes", "[all]"), [this, image] { receivedImageSlot(image); }))
        return;
    auto* source = new KsSourceImage(image);
    // installSourceImage is used because the question about unsaved work has just been asked
    // above. The source is deleted when it is refused or there is no handler.
    if (!m_fileHandler || !m_fileHandler->installSourceImage(source, nullptr)) {
        delete source;
        return;
    }
    // After a new image arrives, the placeholder tool is installed if it is not already current.
    if (m_noTool && GmTool::currentTool() != m_noTool)
        m_noTool->installSlot();
}

void KsMainWindow::showWelcomeTip()
{
    TipWindow::setTipHtml(
        tr("<p>Welcome to <b>%1</b>&mdash;%2.</p><p><b>How to use the Tip Window?</b></p><p>Point at an area of "
           "interest in the interface and hold for a couple of seconds. In this <b>Tip</b> window you will "
           "find:</p><p><ul><li>A brief description of the area.</li><li>Details on how to use it.</li><li>"
           "Suggestions of what to consider doing next.</li><li>Link(s) to the manual for further "
           "reading.</li></ul></p>",
           "[tip]")
            .arg(productName(), tr("the #1 rated masking and cut-out tool", "[ks3]")));
}

bool KsMainWindow::savedSinceLastChange() const
{
    // Nothing that the saved cut-out or project holds changed since it was saved, or the project
    // loaded.
    return m_engineWorker && m_fileHandler && m_fileHandler->isSaved();
}

double KsMainWindow::viewZoom() const
{
    return m_imageView->zoom();
}

// ---- Slots of the view and the model ---------------------------------------------------

void KsMainWindow::regionCreatedSlot()
{
    // A newly drawn region switches to the Select tool, unless it is already current. If it is
    // unavailable, the usual fallback chain applies.
    GmTool* select = GmTool::selectTool();
    if (select && select->isAvailable()) {
        if (GmTool::currentTool() != select && select->action())
            select->action()->trigger();
    } else {
        revalidateCurrentTool();
    }
}

void KsMainWindow::viewTabChangedSlot(ImageView::ViewTab) {}

void KsMainWindow::focusChangedSlot(QWidget*, QWidget*) {}

void KsMainWindow::imageChangedSlot(const KsSourceImage* image)
{
    // A new image shows the welcome tip again. No image puts the placeholder tool back, and either
    // way the action states are updated.
    if (image) {
        showWelcomeTip();
    } else if (m_noTool && GmTool::currentTool() != m_noTool) {
        m_noTool->installSlot();
    }
    updateActionEnabledness(image);
}

void KsMainWindow::imageAnalysisHasBegunSlot()
{
    // This acts only while the placeholder tool is current, that is, while no real tool has been
    // chosen. It then moves to the workspace tab and installs the local delete brush.
    if (!m_noTool || GmTool::currentTool() != m_noTool)
        return;
    m_imageView->ensureTabAllows(ImageView::Workspace, ImageView::Workspace);
    if (m_deleteLocalBrush)
        m_deleteLocalBrush->installSlot();
}

// ---- Tools --------------------------------------------------------------------------------

GmTool* KsMainWindow::preferredTool() const
{
    // The Select tool registers itself when it is built.
    return GmTool::selectTool();
}

bool KsMainWindow::revalidateCurrentTool()
{
    // Fallback chain: keep the current tool if it is available, otherwise install the preferred
    // tool, otherwise the placeholder. It returns false when there is no current tool or when no
    // install succeeds.
    GmTool* current = GmTool::currentTool();
    if (!current)
        return false;
    if (current->isAvailable())
        return true;
    GmTool* preferred = preferredTool();
    if (preferred && preferred->isAvailable())
        return preferred->installSlot();
    return m_noTool && m_noTool->installSlot();
}

void KsMainWindow::selectToolOrFallback(GmTool* tool)
{
    GmTool* choice = nullptr;
    // This checks whether a tool is usable in the current tab rather than whether it is available.
    // A null or unusable request falls to the preferred tool, and then to the placeholder.
    if (tool && tool->isUsableInCurrentTab()) {
        choice = tool;
    } else {
        GmTool* preferred = preferredTool();
        choice = preferred && preferred->isUsableInCurrentTab() ? preferred : m_noTool;
    }
    // Nothing is installed when the choice is already the current tool.
    if (choice && choice != GmTool::currentTool())
        choice->installSlot();
}

void KsMainWindow::deleteTools()
{
    // Every other tool goes before the placeholder, which takes over from a current tool that
    // is deleted.
    m_toolBeforePanning = nullptr;
    // The generic lambda takes each member by reference and nulls it after the delete, so later
    // checks see null instead of a dangling pointer.
    const auto drop = [](auto*& tool) {
        delete tool;
        tool = nullptr;
    };
    drop(m_colourSamplerTool);
    drop(m_keepExactBrush);
    drop(m_keepLocalBrush);
    drop(m_keepGlobalBrush);
    drop(m_deleteExactBrush);
    drop(m_deleteLocalBrush);
    drop(m_deleteGlobalBrush);
    drop(m_complexExactBrush);
    drop(m_complexLocalBrush);
    drop(m_complexGlobalBrush);
    drop(m_panTool);
    drop(m_eraseExactBrush);
    drop(m_eraseLocalBrush);
    drop(m_eraseGlobalBrush);
    drop(m_regionPolyTool);
    drop(m_regionRectTool);
    drop(m_regionBrushTool);
    drop(m_testRenderTool);
    drop(m_arrowTool);
    drop(m_forcedEdgeTool);
    drop(m_cleanTool);
    drop(m_zoomTool);
    drop(m_backgroundPicker);

    // The placeholder's options strip is held in a QPointer before the placeholder goes. If the
    // placeholder's deletion also deletes the strip, the pointer becomes null and the strip is not
    // deleted twice.
    QPointer<ToolOptions> options = m_noTool ? m_noTool->toolOptions() : nullptr;
    drop(m_noTool);
    // A strip made on first use for tools built without one belongs to no window: it goes
    // with the tools rather than outlive the Qt application.
    if (options && !options->parent())
        delete options.data();
}

// ---- Keys ---------------------------------------------------------------------------------

void KsMainWindow::keyPressEvent(QKeyEvent* event)
{
    // Auto-repeat is ignored, so holding Space swaps to the pan tool once and Backspace deletes
    // only one region.
    if (event->isAutoRepeat())
        return;
    const int key = event->key();
    // Both Escape and Ctrl+Period send the escape to the current tool.
    if (key == Qt::Key_Escape || (key == Qt::Key_Period && event->modifiers() == Qt::ControlModifier)) {
        if (GmTool* tool = GmTool::currentTool())
            tool->escapeKeyPressed();
    }
    if (key == Qt::Key_Space) {
        // Every Space press first clears the saved tool, and a tool is saved only when the swap
        // actually happens. A plain Space with the pan tool already current therefore saves
        // nothing, and the release does not switch back.
        m_toolBeforePanning = nullptr;
        GmTool* current = GmTool::currentTool();
        // The swap needs Space with no modifiers and a pan tool that is not current, available and
        // usable in the current tab.
        if (event->modifiers() == Qt::NoModifier && m_panTool && current != m_panTool
            && m_panTool->isAvailable() && m_panTool->isUsableInCurrentTab()) {
            m_toolBeforePanning = current;
            m_panTool->installSlot();
        }
    }
    // Backspace deletes the model's active region, if there is one.
    if (key == Qt::Key_Backspace) {
        GmModel* model = GmModel::instance();
        if (model->activeRegion())
            model->deleteRegion(model->activeRegion());
    }
    // Every key, Space included, still goes to whichever tool is current after the handling above.
    // So during a swap, the pan tool sees the Space.
    if (GmTool* tool = GmTool::currentTool())
        tool->keyEvent(event);
}

void KsMainWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat())
        return;
    // Only a release that ends a swap made by keyPressEvent restores a tool.
    if (event->key() == Qt::Key_Space && m_toolBeforePanning)
        stopPanningSlot();
    if (GmTool* tool = GmTool::currentTool())
        tool->keyEvent(event);
}

void KsMainWindow::stopPanningSlot()
{
    GmTool* current = GmTool::currentTool();
    // If the user picked another tool while panning, the pan tool is no longer current and only
    // the saved pointer is cleared.
    if (current && current == m_panTool) {
        GmTool* saved = m_toolBeforePanning;
        // A saved tool that was deleted (the QPointer reads null) or has become unavailable gives
        // way to the fallback chain.
        if (saved && saved->isAvailable()) {
            if (saved != current && saved->action())
                saved->action()->trigger();
        } else {
            revalidateCurrentTool();
        }
    }
    m_toolBeforePanning = nullptr;
}

void KsMainWindow::escapeKeyPressedSlot(QKeyEvent* event)
{
    // A panel's Escape goes through the full key handler, so it also reaches the current tool's
    // keyEvent.
    keyPressEvent(event);
}

void KsMainWindow::subWindowEscapeSlot()
{
    // The panels announce Escape without its event: the window acts on one of its own.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    escapeKeyPressedSlot(&escape);
}

// ---- Close ----------------------------------------------------------------------------------

bool KsMainWindow::okToClose(const QString& title, std::function<void()> again)
{
    // Both PutOff and Stay count as not allowed. In the PutOff case the given callback runs later
    // instead.
    return closeCheck(title, std::move(again)) == CloseCheck::Go;
}

KsMainWindow::CloseCheck KsMainWindow::closeCheck(const QString& title, std::function<void()> again)
{
    // A project file the user asked for is written before the document goes, whichever way it
    // goes; what follows asks only about changes made after it was taken for the file.
    const FileHandler::WriteWait wait =
        m_fileHandler ? m_fileHandler->finishProjectWrite(std::move(again)) : FileHandler::WriteWait::Ended;
    // Deferred means the handler holds the callback and will run it once the write ends, so
    // nothing is asked now.
    if (wait == FileHandler::WriteWait::Deferred)
        return CloseCheck::PutOff;
    // The hand-back defaults to apply and is changed below only when nothing is lost or the user
    // discards.
    setHandBack(HandBackApply);
    bool nothingToLose = GmModel::instance()->isUnmodified();
    // A host-launched session judges only by whether the model has been modified.
    if (!launchedByHost()) {
        // A saved or loaded project's settings are work, though no undo step records them: its
        // file tells whether they changed.
        if (m_fileHandler && m_fileHandler->hasSavedProject())
            nothingToLose = false;
        // The user asked for the work to be kept in a project whose file is not in place: the
        // cut-out holds none of the marks, only a project that holds the document as it stands
        // keeps them.
        if (wait == FileHandler::WriteWait::NotWritten)
            nothingToLose = nothingToLose || m_fileHandler->isSavedInProject();
        else
            nothingToLose = nothingToLose || savedSinceLastChange();
    }
    // With nothing to lose, the hand-back is set to nothing and the close goes ahead without
    // asking.
    if (nothingToLose) {
        setHandBack(HandBackNothing);
        return CloseCheck::Go;
    }
    // With the discard prompt turned off, the close goes ahead and the hand-back stays at apply.
    if (!m_promptOnDiscard)
        return CloseCheck::Go;
    // Cancel is the default button. Any answer other than Discard, including closing the box,
    // keeps the document.
    const QMessageBox::StandardButton answer =
        Prompt::critical(this, title,
                         tr("You have made unsaved changes that will be lost.\n"
                            "Do you wish to discard these changes?"),
                         QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Discard)
        return CloseCheck::Stay;
    setHandBack(HandBackDiscarded);
    return CloseCheck::Go;
}

bool KsMainWindow::engineWorkerIdle() const
{
    // A command whose thread has ended still has its completion queued while the worker is
    // busy: the window stays until that has run too.
    return !m_engineWorker
           || (m_engineWorker->isQueueEmpty() && !m_engineWorker->isRunning() && !m_engineWorker->isBusy());
}

void KsMainWindow::releaseEngineWorker()
{
    if (!m_engineWorker)
        return;
    // The worker is cut off from this window first, and deleteLater defers its deletion to the
    // event loop instead of deleting it inside the close handler.
    m_engineWorker->disconnect(this);
    m_engineWorker->deleteLater();
    m_engineWorker = nullptr;
}

void KsMainWindow::closeEvent(QCloseEvent* event)
{
    // This is the second pass, reached through close() once closureComplete fires. It accepts only
    // when the worker is idle by then.
    if (m_closing) {
        if (engineWorkerIdle()) {
            QApplication::restoreOverrideCursor();
            releaseEngineWorker();
            settleSaveAndApply();
            event->accept();
        } else {
            Klogger::stream() << "Closed several times" << Klogger::endl;
            event->ignore();
        }
        return;
    }

    // Quit again while a close is put off behind a request that waits for the project write:
    // that close carries it out once the wait has ended.
    if (m_closeAwaited) {
        Klogger::stream() << "Closed again while a close waits for the project write" << Klogger::endl;
        event->ignore();
        return;
    }

    // The commands that end the session must still be taken.
    if (m_engineWorker && !m_engineWorker->isAccepting())
        m_engineWorker->setAccepting(true);
    // The flag is set before the check because a Deferred result keeps it set until the callback
    // clears it and calls close() again.
    m_closeAwaited = true;
    const CloseCheck check = closeCheck(tr("Unsaved changes"), [this] {
        m_closeAwaited = false;
        close();
    });
    // Only a put-off check leaves the flag set; Go and Stay both clear it.
    if (check != CloseCheck::PutOff)
        m_closeAwaited = false;
    if (check != CloseCheck::Go) {
        event->ignore();
        return;
    }
    // The close is committed from here on. The wait cursor and the disabled window block further
    // input until the worker finishes.
    m_closeTaken = true;
    statusBar()->showMessage(tr("Exiting %1 ...").arg(productName()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);

    // The window state is saved while the panels and toolbars are still as the user left them,
    // before the image is closed.
    saveWindowState();
    GmModel::instance()->closeImage();

    if (m_engineWorker) {
        // No new commands are taken after closeImage has submitted its own. A running command is
        // given high priority so it finishes sooner.
        m_engineWorker->setAccepting(false);
        if (m_engineWorker->isRunning())
            m_engineWorker->setPriority(QThread::HighPriority);
    }
    // If closing left no work behind, the close is accepted at once.
    if (engineWorkerIdle()) {
        // The wait cursor would otherwise stay over any window still open (the About box).
        QApplication::restoreOverrideCursor();
        releaseEngineWorker();
        settleSaveAndApply();
        event->accept();
        return;
    }
    // Otherwise the close is ignored for now. closureComplete calls close() again, and the
    // m_closing branch at the top accepts it once the worker is idle.
    m_closing = true;
    // A session that was waiting for the queue gave the window back when it was closed.
    setEnabled(false);
    connect(m_engineWorker, &DravikThread::closureComplete, this, &QWidget::close);
    event->ignore();
}
