#include "app/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "app/about_dialog.h"
#include "app/dialog_units.h"
#include "app/file_chooser.h"
#include "app/message_notifier.h"
#include "app/options_dialog.h"
#include "app/progress_dialog.h"
#include "app/resource_ids.h"
#include "app/zorvane_app.h"
#include "export/export_run.h"
#include "export/option_checks.h"
#include "export/run_warnings.h"
#include "export/source/input_positions.h"
#include "export/source/reprojector.h"
#include "export/source/table_fields.h"

namespace {

// Paths are byte strings in the file system's encoding, whatever the user typed.
std::string ToLocalPath(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

template <typename Widget>
Widget* Place(Widget* widget, const char* name, const CDialogUnits& units, int x, int y, int width,
              int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(units.MapRect(x, y, width, height));
    return widget;
}

QLabel* MakeStatic(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Carries loading and writing notices from the worker thread to the dialog's thread without
// waiting.
class CNoticeRelay final : public platform::INoticeTarget {
public:
    CNoticeRelay(std::function<void(int)> onLoading, std::function<void(int)> onWriting,
                 QObject* context)
        : m_onLoading(std::move(onLoading)),
          m_onWriting(std::move(onWriting)),
          m_context(context) {}

    void PostNotice(platform::CNotice notice) override {
        const std::function<void(int)>* handler =
            notice.message == platform::WM_LAYER_PROGRESS   ? &m_onLoading
            : notice.message == platform::WM_WRITE_PROGRESS ? &m_onWriting
                                                            : nullptr;
        if (handler == nullptr) return;
        QMetaObject::invokeMethod(
            m_context, [handler = *handler, percent = notice.percent] { handler(percent); },
            Qt::QueuedConnection);
    }

private:
    std::function<void(int)> m_onLoading;
    std::function<void(int)> m_onWriting;
    QObject* m_context;  // non-owning; lives on the dialog's thread and outlives the run
};

// The field list as a plain list dropped below the box. Styles that drop a menu-like popup
// instead (Fusion among them) lay it over the box at full length, ignoring the visible-item
// limit and showing no scroll bar; this wraps the user's style and turns only that off.
class CDropListStyle final : public QProxyStyle {
public:
    // A fresh instance of the application's style: a proxy owns its base, and the
    // application's own instance belongs to the application.
    CDropListStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ComboBox_Popup) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Holds back the user's input from every window but the progress window while a run works:
// the run's inputs are the values of the moment OK was pressed, yet its Cancel must answer.
// Leaving input out of the event loop instead would hold back Cancel's clicks too, until the
// run is over.
class CInputHold final : public QObject {
public:
    explicit CInputHold(const QWidget& progress) : m_progress(progress) {
        qApp->installEventFilter(this);
    }
    ~CInputHold() override { qApp->removeEventFilter(this); }
    CInputHold(const CInputHold&) = delete;
    CInputHold& operator=(const CInputHold&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!IsUserInput(event->type())) return false;
        if (const auto* widget = qobject_cast<QWidget*>(watched)) {
            return widget->window() != &m_progress;
        }
        if (const auto* window = qobject_cast<QWindow*>(watched)) {
            return window != m_progress.windowHandle();
        }
        return false;
    }

private:
    static bool IsUserInput(QEvent::Type type) {
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TouchCancel:
            case QEvent::ContextMenu:
            case QEvent::InputMethod: return true;
            default: return false;
        }
    }

    const QWidget& m_progress;  // non-owning; outlives the hold
};

void DropBelowTheBox(QComboBox& box) {
    auto* style = new CDropListStyle;
    style->setParent(&box);  // a widget does not own the style it is given
    box.setStyle(style);
    // The template's 79 units include the dropped list: the 66 below the box hold eight
    // entries of the font's height (8 units each); more fields scroll.
    box.setMaxVisibleItems(8);
}

// The first local file named .shp or .zip (in any case), or folder, among the dropped items;
// empty when none.
QString DroppedShapefile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(QStringLiteral(".shp"), Qt::CaseInsensitive) ||
            path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) || QFileInfo(path).isDir()) {
            return path;
        }
    }
    return {};
}

}  // namespace

CZorvaneDlg::CZorvaneDlg(IMessageNotifier& notifier, IFileChooser& chooser, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_notifier(notifier),
      m_chooser(chooser) {
    setObjectName(QStringLiteral("IDD_ZORVANE_DIALOG"));
    setWindowTitle(QStringLiteral("Zorvane"));
    setWindowIcon(app::MainIcon());
    setFont(app::DialogFont(QStringLiteral("굴림"), 9));
    const CDialogUnits units(font());

    // Created in tab order; the group box and the static texts take no focus.
    m_shpPath = Place(new QLineEdit(this), "IDC_SHP_PATH", units, 44, 12, 162, 13);
    auto* shpBrowse = Place(new QPushButton(QStringLiteral("..."), this), "IDC_SHP_BROWSE", units,
                            207, 10, 14, 16);
    m_fields = Place(new QComboBox(this), "IDC_FIELDS", units, 44, 29, 107, 13);
    DropBelowTheBox(*m_fields);
    m_useLabel = Place(new QCheckBox(QStringLiteral("Use Label"), this), "IDC_USE_LABEL", units,
                       154, 30, 45, 11);
    m_kmlPath = Place(new QLineEdit(this), "IDC_KML_PATH", units, 44, 47, 162, 13);
    auto* kmlBrowse = Place(new QPushButton(QStringLiteral("..."), this), "IDC_KML_BROWSE", units,
                            207, 46, 14, 16);
    // Left of OK in the button row; the template's controls keep their places and tab order,
    // and the button is reached by its mnemonic or the mouse.
    auto* options = Place(new QPushButton(QStringLiteral("&Options..."), this), "IDC_OPTIONS",
                          units, 124, 70, 34, 17);
    options->setFocusPolicy(Qt::NoFocus);
    options->setAutoDefault(false);
    auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), "IDOK", units, 159, 70, 34, 17);
    auto* close =
        Place(new QPushButton(QStringLiteral("Close"), this), "IDCANCEL", units, 194, 70, 34, 17);
    auto* group = Place(new QGroupBox(this), "IDC_STATIC_GROUP", units, 5, 2, 223, 66);
    group->lower();  // behind the controls it frames, so clicks reach them
    Place(MakeStatic(QStringLiteral("SHP File"), this), "IDC_STATIC_SHP", units, 12, 15, 29, 8);
    Place(MakeStatic(QStringLiteral("Fields"), this), "IDC_STATIC_FIELDS", units, 20, 32, 20, 8);
    Place(MakeStatic(QStringLiteral("KML File"), this), "IDC_STATIC_KML", units, 12, 50, 29, 8);
    Place(MakeStatic(QStringLiteral("zorvane.example"), this), "IDC_STATIC_WEB", units, 9, 74, 80,
          10);

    QWidget* const order[] = {m_shpPath, shpBrowse, m_fields, m_useLabel,
                              m_kmlPath, kmlBrowse, ok,       close};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    // Enter on a focused push button presses it; elsewhere it means OK (see keyPressEvent).
    for (QPushButton* button : {shpBrowse, kmlBrowse, ok, close}) {
        button->setAutoDefault(true);
        button->setDefault(false);
    }
    connect(qApp, &QApplication::focusChanged, this, &CZorvaneDlg::ShowFocusedButtonAsDefault);

    m_fieldListing = new QFutureWatcher<ListedInput>(this);
    connect(m_fieldListing, &QFutureWatcherBase::finished, this, &CZorvaneDlg::ShowListedFields);
    connect(m_shpPath, &QLineEdit::textChanged, this, &CZorvaneDlg::RefreshFields);
    connect(shpBrowse, &QPushButton::clicked, this, &CZorvaneDlg::OnShapeBrowse);
    connect(kmlBrowse, &QPushButton::clicked, this, &CZorvaneDlg::OnKmlBrowse);
    connect(options, &QPushButton::clicked, this, &CZorvaneDlg::OnOptions);
    connect(ok, &QPushButton::clicked, this, &CZorvaneDlg::OnOK);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // A shapefile dropped anywhere on the dialog, path fields included, is opened as if
    // chosen; the fields themselves take no dropped text.
    setAcceptDrops(true);
    m_shpPath->setAcceptDrops(false);
    m_kmlPath->setAcceptDrops(false);

    setFixedSize(units.MapSize(235, 91));
    m_shpPath->setFocus();
}

void CZorvaneDlg::setVisible(bool visible) {
    QDialog::setVisible(visible);
    // Showing hands the default look to the first button after the focus; undo that.
    if (visible) ShowFocusedButtonAsDefault();
}

void CZorvaneDlg::ShowFocusedButtonAsDefault() {
    // Only a push button with the focus looks default, as only there Enter presses a button.
    // Qt gives the look back to the first button that ever had the focus whenever a button
    // loses it, and to the first button after the focus when the dialog is shown; focus
    // changes are signalled after those, so this has the last word.
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        button->setDefault(button->hasFocus());
    }
}

void CZorvaneDlg::OnOK() {
    if (m_running) return;
    exporter::ExportRequest request;
    request.shapePath = ToLocalPath(m_shpPath->text());
    request.kmlPath = ToLocalPath(m_kmlPath->text());
    if (const int index = m_fields->currentIndex(); index >= 0) request.fieldPosition = index;
    request.useLabel = m_useLabel->isChecked();
    // A name ending in .kmz asks for the archive; every other name writes the document.
    request.kmzByExtension = true;
    app::PreparedRun prepared;
    const auto refusal = ListsLayers(request.shapePath)
                             ? app::ApplyArchiveOptions(m_options, request, prepared)
                             : app::ApplyOptions(m_options, request, prepared);
    if (refusal) {
        m_notifier.Notify(this, QString::fromStdString(*refusal));
        return;
    }

    // What the .prj says, for the warning about positions that look projected.
    const std::optional<std::string> wkt = request.source ? exporter::ReadPrj(*request.source)
                                                          : exporter::ReadPrjFor(request.shapePath);
    const exporter::ExportReport report = RunExportWithProgress(std::move(request));
    // The user stopped it and knows; every file is as it was.
    if (report.outcome == exporter::ExportOutcome::Cancelled) return;
    if (report.outcome == exporter::ExportOutcome::Completed) {
        ShowCompleted(report, prepared, wkt);
        return;
    }
    const std::string_view message = exporter::MessageFor(report.outcome);
    m_notifier.Notify(this,
                      QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

void CZorvaneDlg::ShowCompleted(const exporter::ExportReport& report,
                                const app::PreparedRun& prepared,
                                const std::optional<std::string>& wkt) {
    const std::string_view message = exporter::MessageFor(report.outcome);
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    const bool reprojected = m_options.toWgs84;
    QStringList details;
    for (const std::string& warning : prepared.warnings) details << QString::fromStdString(warning);
    // A run of many states its warnings in its layers' reports alone; the run's own sums
    // would say each again, unnamed.
    for (const std::string& warning : prepared.layers.empty()
                                          ? exporter::RunWarnings(report, reprojected, wkt)
                                          : app::LayerWarnings(prepared, report, reprojected)) {
        details << QString::fromStdString(warning);
    }
    for (const exporter::ViewerWarning& viewer : report.viewerWarnings) {
        details << QString::fromStdString(exporter::ViewerWarningText(viewer));
    }
    // The counts the command line's summary gives, when one of them is a loss.
    if (report.skippedRecords > 0 || report.namesLeftOut > 0 || report.replacedBytes > 0) {
        details << QString::fromStdString(exporter::SummaryLine(report));
    }
    // The KML File named was not written: the parts hold the document instead.
    if (const auto parts = exporter::PartsLine(report)) details << QString::fromStdString(*parts);
    if (details.isEmpty()) {
        m_notifier.Notify(this, text);
    } else {
        m_notifier.NotifyWithDetails(this, text, details);
    }
}

void CZorvaneDlg::OnOptions() {
    if (m_running) return;
    // The pickers list the fields of the path shown, not of one typed before it.
    if (m_listingFields) {
        m_fieldListing->waitForFinished();
        QCoreApplication::sendPostedEvents(m_fieldListing);
    }
    COptionsDlg dialog(m_options, m_input.table, m_input.projection, m_notifier, this);
    if (dialog.exec() == QDialog::Accepted) m_options = dialog.Options();
}

exporter::ExportReport CZorvaneDlg::RunExportWithProgress(exporter::ExportRequest request) {
    m_running = true;
    CNoticeRelay relay([this](int percent) { OnLayerProgress(percent); },
                       [this](int percent) {
                           if (m_progress != nullptr) m_progress->SetWritePercent(percent);
                       },
                       this);
    std::atomic<bool> cancel{false};
    request.cancel = &cancel;
    CProgressDlg progress(this, [&cancel] { cancel = true; });
    progress.SetRegionated(request.regionate);
    m_progress = &progress;

    QTimer showTimer;
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, this, [this, &progress] {
        progress.show();
        Q_EMIT ProgressShown();
    });
    showTimer.start(m_progressDelay);

    // The run works on its own thread so this one keeps painting and can show the progress.
    const CInputHold hold(progress);
    QEventLoop loop;
    exporter::ExportReport report;
    std::thread worker([&] {
        report = exporter::RunExport(request, &relay);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    showTimer.stop();
    m_progress = nullptr;
    m_running = false;
    return report;
}

void CZorvaneDlg::OnLayerProgress(int percent) {
    Q_EMIT LayerProgress(percent);
    if (m_progress != nullptr) m_progress->SetPercent(percent);
}

void CZorvaneDlg::OnShapeBrowse() {
    FileChoice choice;
    choice.nameFilters = {QStringLiteral("SHP Files (*.shp)"), QStringLiteral("All Files (*)")};
    const std::optional<QString> path = m_chooser.Choose(this, choice);
    if (!path) return;
    const bool same = *path == m_shpPath->text();
    m_shpPath->setText(*path);
    // Setting the same text changes nothing, yet a choice always starts with no field chosen.
    if (same) RefreshFields();
}

void CZorvaneDlg::OpenShapefile(const QString& path) {
    const QString full = QFileInfo(path).absoluteFilePath();
    const bool same = full == m_shpPath->text();
    m_shpPath->setText(full);
    if (same) RefreshFields();
}

void CZorvaneDlg::OpenFolder(const QString& path) {
    m_droppedFolder = QFileInfo(path).absoluteFilePath();
    OpenShapefile(m_droppedFolder);
}

bool CZorvaneDlg::ListsLayers(const std::string& shapePath) const {
    return app::IsArchiveInput(shapePath) ||
           (!m_droppedFolder.isEmpty() && shapePath == ToLocalPath(m_droppedFolder) &&
            QFileInfo(m_droppedFolder).isDir());
}

void CZorvaneDlg::OnKmlBrowse() {
    FileChoice choice;
    choice.save = true;
    choice.nameFilters = {QStringLiteral("KML Files (*.kml)"), QStringLiteral("All Files (*)")};
    choice.defaultSuffix = QStringLiteral("kml");
    // With options set the archive is one choice away; a regionated archive can only be one.
    const QString kmz = QStringLiteral("KMZ Files (*.kmz)");
    if (m_options.regionate) {
        choice.nameFilters.prepend(kmz);
        choice.defaultSuffix = QStringLiteral("kmz");
    } else if (m_options != app::DefaultOptions(!m_input.projection.empty())) {
        choice.nameFilters.insert(1, kmz);
    }
    if (const std::optional<QString> path = m_chooser.Choose(this, choice)) {
        m_kmlPath->setText(*path);
    }
}

void CZorvaneDlg::RefreshFields() {
    // A list left from the previous path would offer fields the new path may not have.
    m_fields->clear();
    m_fields->setCurrentIndex(-1);
    m_listingFields = true;
    if (m_shpPath->text() != m_droppedFolder) m_droppedFolder.clear();
    const std::string shapePath = ToLocalPath(m_shpPath->text());
    // A missing table, or a file that is no table, lists no fields. Watching the new listing
    // drops the one before, whose result arrives for a path no longer shown.
    m_fieldListing->setFuture(QtConcurrent::run([shapePath, many = ListsLayers(shapePath)] {
        if (many) {
            app::ArchiveFirstLayer first = app::ListArchiveFields(shapePath);
            return ListedInput{std::move(first.table), std::move(first.projection)};
        }
        ListedInput listed{exporter::ListTableFields(shapePath, ""), {}};
        const exporter::InputPositions positions = exporter::CheckPositions(shapePath);
        if (positions.kind == exporter::PositionKind::Projected) {
            listed.projection = positions.crsName.empty() ? "unnamed" : positions.crsName;
        }
        return listed;
    }));
}

void CZorvaneDlg::ShowListedFields() {
    m_fields->clear();
    m_input = m_fieldListing->result();
    for (const exporter::TableField& field : m_input.table.fields) {
        m_fields->addItem(QString::fromStdString(field.name));
    }
    // The box selects the first entry it receives; the user has chosen none yet.
    m_fields->setCurrentIndex(-1);
    m_listingFields = false;
    // Each input starts with its own default: reprojected when its .prj names a projection.
    m_options.toWgs84 = !m_input.projection.empty();
    const std::vector<std::string> cleared = app::ClearMissingFields(m_options, m_input.table);
    Q_EMIT FieldsListed();
    for (const std::string& notice : cleared) {
        m_notifier.Notify(this, QString::fromStdString(notice));
    }
}

void CZorvaneDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CZorvaneDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Focused push buttons take Enter themselves; it only arrives here from the
            // other controls, where it means OK.
            if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
                event->accept();
                OnOK();
                return;
            }
            break;
        case Qt::Key_F1:
            event->accept();
            ShowAbout();
            return;
        default: break;
    }
    QDialog::keyPressEvent(event);  // Esc closes the dialog
}

void CZorvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("IDM_ABOUTBOX"));
    const QAction* about = menu.addAction(QString::fromUtf8(kTextAboutBox));
    if (menu.exec(event->globalPos()) == about) ShowAbout();
}

void CZorvaneDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_running && !DroppedShapefile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CZorvaneDlg::dragMoveEvent(QDragMoveEvent* event) {
    if (!m_running && !DroppedShapefile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CZorvaneDlg::dropEvent(QDropEvent* event) {
    const QString path = DroppedShapefile(event->mimeData());
    if (m_running || path.isEmpty()) return;
    event->acceptProposedAction();
    if (QFileInfo(path).isDir()) {
        OpenFolder(path);
    } else {
        OpenShapefile(path);
    }
}

void CZorvaneDlg::closeEvent(QCloseEvent* event) {
    // The dialog cannot go away under a running export; it closes once the run is over.
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
