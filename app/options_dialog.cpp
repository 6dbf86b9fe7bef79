/*
 * Builds the controls of the Options dialog and moves a RunOptions value into them and back. The
 * constructor fills the pickers from the table, shows the given options and only then connects the
 * change signals. ShowOptions and ReadOptions mirror each other, so a new option needs a line in
 * both. List entries carry the stored value as item data, and reading goes through that data, not
 * the visible text. accept has app::CheckOptions judge the values against the table and replaces
 * m_options only when nothing is refused.
 */
#include "app/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/dialog_units.h"
#include "app/message_notifier.h"
#include "export/option_checks.h"
#include "export/plan/color_palettes.h"
#include "export/plan/viewer_profiles.h"

namespace {

QString FromUtf8(std::string_view text) {
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Returns the widget with its own type, so that creating, naming and assigning it fit in one
// expression.
template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A list of the table's fields after an entry for none; the entries' data is the field name,
// so the choice survives a list that is filled again.
QComboBox* FieldPicker(const char* name, const QString& none, const exporter::TableFields& table,
                       QWidget* parent) {
    auto* box = Named(new QComboBox(parent), name);
    // The entry for none carries an empty string, which is how RunOptions stores an option without
    // a field; it has to stay at index 0, since UpdateEnabled and InsertPlaceholder test the
    // index.
    box->addItem(none, QString());
    for (const exporter::TableField& field : table.fields) {
        const QString fieldName = QString::fromStdString(field.name);
        box->addItem(fieldName, fieldName);
    }
    return box;
}

// Also serves the palette and icon lists, whose data are strings too. An empty name matches the
// data of the first entry and so selects none.
void SelectField(QComboBox& box, const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    int index = box.findData(wanted);
    // A field the table does not list still shows, so the dialog never drops a choice unseen.
    if (index < 0) {
        box.addItem(wanted, wanted);
        index = box.count() - 1;
    }
    box.setCurrentIndex(index);
}

// Reads the data, so the first entry gives an empty string whatever its caption says.
std::string ChosenField(const QComboBox& box) { return ToUtf8(box.currentData().toString()); }

// A strip of the scheme's colours, as the ramp the classes will take.
QIcon PaletteSwatch(const exporter::Palette& palette, QSize size) {
    const std::vector<std::uint32_t> colors = exporter::PaletteColors(palette, 7);
    QPixmap pixmap(size);
    // A new pixmap holds undefined pixels until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const int count = static_cast<int>(colors.size());
    for (int i = 0; i < count; ++i) {
        // Both edges are scaled from the index, so rounding leaves no gap or overlap and the last
        // band ends exactly at the width. With 7 colours on 30 pixels the edges fall at 0, 4, 8,
        // 12, 17, 21, 25 and 30.
        const int left = size.width() * i / count;
        const int right = size.width() * (i + 1) / count;
        // fromRgb ignores the alpha bits of the number, so the bands are opaque.
        painter.fillRect(left, 0, right - left, size.height(),
                         QColor::fromRgb(colors[static_cast<std::size_t>(i)]));
    }
    return QIcon(pixmap);
}

// For lists whose data are enum values stored as int. A value that has no entry selects the first
// one, unlike SelectField, which adds an entry.
template <typename Value>
void SelectData(QComboBox& box, Value value) {
    const int index = box.findData(static_cast<int>(value));
    box.setCurrentIndex(index < 0 ? 0 : index);
}

// The reverse of SelectData: the type asked for has to be the enum whose values were stored in
// this list, since the cast checks nothing.
template <typename Value>
Value ChosenData(const QComboBox& box) {
    return static_cast<Value>(box.currentData().toInt());
}

}  // namespace

// The table is kept by reference and read again in accept, so it must outlive the dialog, as must
// the notifier. The options are copied; the caller's own stay as they are and the result is
// fetched through Options. Of the projection only its presence is kept, for the defaults that
// Reset shows; its name goes into the note under Output.
COptionsDlg::COptionsDlg(const app::RunOptions& options, const exporter::TableFields& table,
                         const std::string& projection, IMessageNotifier& notifier, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_table(table),
      m_projected(!projection.empty()),
      m_notifier(notifier),
      m_options(options) {
    setObjectName(QStringLiteral("options"));
    setWindowTitle(QStringLiteral("Options"));
    setModal(true);
    // A window does not take over its parent's font by itself. This comes before the units are
    // made, because they are measured from font().
    if (parent != nullptr) setFont(parent->font());
    const CDialogUnits units(font());
    // The margins and spacing of the main dialog's template: 7 units to the edge, 4 between.
    const QSize margin = units.MapSize(7, 7);
    const QSize gap = units.MapSize(4, 4);

    using exporter::AltitudeMode;
    using exporter::GeometryMode;
    using exporter::LabelPlacement;

    auto* geometry = Named(new QGroupBox(QStringLiteral("Geometry"), this), "geometryGroup");
    auto* geometryForm = new QFormLayout(geometry);
    m_geometry = Named(new QComboBox(geometry), "geometry");
    m_geometry->addItem(QStringLiteral("Pins"), static_cast<int>(GeometryMode::Pins));
    m_geometry->addItem(QStringLiteral("Shapes"), static_cast<int>(GeometryMode::Shapes));
    m_geometry->addItem(QStringLiteral("Pins and shapes"), static_cast<int>(GeometryMode::Both));
    m_labelPoint = Named(new QComboBox(geometry), "labelPoint");
    m_labelPoint->addItem(QStringLiteral("Centroid"), static_cast<int>(LabelPlacement::Centroid));
    m_labelPoint->addItem(QStringLiteral("Inside the polygon"),
                          static_cast<int>(LabelPlacement::Inside));
    m_altitude = Named(new QComboBox(geometry), "altitude");
    m_altitude->addItem(QStringLiteral("Clamped to the ground"),
                        static_cast<int>(AltitudeMode::Clamp));
    m_altitude->addItem(QStringLiteral("Absolute"), static_cast<int>(AltitudeMode::Absolute));
    m_altitude->addItem(QStringLiteral("Relative to the ground"),
                        static_cast<int>(AltitudeMode::Relative));
    m_extrude = Named(new QCheckBox(QStringLiteral("&Extrude to the ground"), geometry), "extrude");
    m_heightField = FieldPicker("heightField", QStringLiteral("(Z values)"), table, geometry);
    geometryForm->addRow(QStringLiteral("&Write:"), m_geometry);
    geometryForm->addRow(QStringLiteral("&Label point:"), m_labelPoint);
    geometryForm->addRow(QStringLiteral("&Heights:"), m_altitude);
    geometryForm->addRow(QString(), m_extrude);
    geometryForm->addRow(QStringLiteral("Height &field:"), m_heightField);

    auto* look = Named(new QGroupBox(QStringLiteral("Look"), this), "lookGroup");
    auto* lookForm = new QFormLayout(look);
    m_colorBy = FieldPicker("colorBy", QStringLiteral("(one look for all)"), table, look);
    m_classes = Named(new QSpinBox(look), "classes");
    // setValue clamps to this range, so a class count outside 2 to 20 would be shown, and read
    // back, as the nearest end.
    m_classes->setRange(2, 20);
    m_palette = Named(new QComboBox(look), "palette");
    m_palette->addItem(QStringLiteral("(Set3 for text, YlOrRd for numbers)"), QString());
    const QSize swatch(units.MapSize(28, 7));
    m_palette->setIconSize(swatch);
    for (const std::string_view name : exporter::PaletteNames()) {
        const QString text = FromUtf8(name);
        // The result of FindPalette is dereferenced untested, so each name in PaletteNames must be
        // one that FindPalette knows. The name is both caption and data, and so becomes the
        // option's value.
        m_palette->addItem(PaletteSwatch(*exporter::FindPalette(name), swatch), text, text);
    }
    m_color = Named(new QLineEdit(look), "color");
    m_color->setPlaceholderText(QStringLiteral("RRGGBB"));
    m_icon = Named(new QComboBox(look), "icon");
    m_icon->addItem(QStringLiteral("(the viewer's pin)"), QString());
    // These words are the option's values as well as the captions; CheckValues hands the chosen
    // one to exporter::ParseIconValue.
    for (const char* shape : {"circle", "pin", "square"}) {
        m_icon->addItem(QString::fromLatin1(shape), QString::fromLatin1(shape));
    }
    m_labelScale = Named(new QLineEdit(look), "labelScale");
    m_labelScale->setPlaceholderText(QStringLiteral("1"));
    lookForm->addRow(QStringLiteral("&Colour by:"), m_colorBy);
    lookForm->addRow(QStringLiteral("Cla&sses:"), m_classes);
    lookForm->addRow(QStringLiteral("&Palette:"), m_palette);
    lookForm->addRow(QStringLiteral("&One colour:"), m_color);
    lookForm->addRow(QStringLiteral("&Icon:"), m_icon);
    lookForm->addRow(QStringLiteral("Label sc&ale:"), m_labelScale);

    auto* content = Named(new QGroupBox(QStringLiteral("Content"), this), "contentGroup");
    auto* contentForm = new QFormLayout(content);
    m_description = Named(new QComboBox(content), "description");
    m_description->addItem(QStringLiteral("None"),
                           static_cast<int>(app::RunOptions::Description::None));
    m_description->addItem(QStringLiteral("Table of all fields"),
                           static_cast<int>(app::RunOptions::Description::Table));
    m_description->addItem(QStringLiteral("Template"),
                           static_cast<int>(app::RunOptions::Description::Template));
    m_template = Named(new QLineEdit(content), "template");
    m_template->setPlaceholderText(QStringLiteral("<b>{NAME}</b>"));
    // This picker works as a menu: its first entry is a title, and choosing a field inserts it
    // into the template instead of being kept as an option.
    m_templateField = FieldPicker("templateField", QStringLiteral("Insert field"), table, content);
    auto* templateRow = new QHBoxLayout;
    templateRow->addWidget(m_template, 1);
    templateRow->addWidget(m_templateField);
    m_attributes =
        Named(new QCheckBox(QStringLiteral("Attri&butes as ExtendedData"), content), "attributes");
    m_timeField = FieldPicker("timeField", QStringLiteral("(no time)"), table, content);
    m_timeFrom = FieldPicker("timeFrom", QStringLiteral("(open)"), table, content);
    m_timeTo = FieldPicker("timeTo", QStringLiteral("(open)"), table, content);
    auto* spanRow = new QHBoxLayout;
    spanRow->addWidget(m_timeFrom, 1);
    spanRow->addWidget(new QLabel(QStringLiteral("to"), content));
    spanRow->addWidget(m_timeTo, 1);
    m_folderBy = FieldPicker("folderBy", QStringLiteral("(no folders)"), table, content);
    contentForm->addRow(QStringLiteral("&Description:"), m_description);
    contentForm->addRow(QString(), templateRow);
    contentForm->addRow(QString(), m_attributes);
    contentForm->addRow(QStringLiteral("&Time field:"), m_timeField);
    contentForm->addRow(QStringLiteral("Time spa&n from:"), spanRow);
    contentForm->addRow(QStringLiteral("Folders b&y:"), m_folderBy);

    auto* output = Named(new QGroupBox(QStringLiteral("Output"), this), "outputGroup");
    auto* outputForm = new QFormLayout(output);
    auto* kmzNote = Named(
        new QLabel(QStringLiteral("A KML File name ending in .kmz writes a KMZ archive."), output),
        "kmzNote");
    m_regionate =
        Named(new QCheckBox(QStringLiteral("Re&gionated archive (KMZ only), tile size:"), output),
              "regionate");
    m_tileSize = Named(new QSpinBox(output), "tileSize");
    // A spin box starts out with the range 0 to 99, so the range has to be set before ShowOptions
    // or a larger tile size would be cut to 99.
    m_tileSize->setRange(1, exporter::kMaxTileSize);
    auto* regionateRow = new QHBoxLayout;
    regionateRow->addWidget(m_regionate);
    regionateRow->addWidget(m_tileSize);
    regionateRow->addStretch(1);
    m_viewer = Named(new QComboBox(output), "viewer");
    for (const exporter::ViewerProfile& profile : exporter::ViewerProfiles()) {
        // The caption joins name and viewers for reading; only the target in the data is stored.
        m_viewer->addItem(FromUtf8(profile.name) + QStringLiteral(": ") + FromUtf8(profile.viewers),
                          static_cast<int>(profile.target));
    }
    m_toWgs84 = Named(new QCheckBox(QStringLiteral("&Reproject to WGS84"), output), "toWgs84");
    auto* projectionNote = Named(new QLabel(output), "projectionNote");
    projectionNote->setWordWrap(true);
    projectionNote->setText(
        m_projected ? QStringLiteral("The .prj beside the shapefile names a projection (%1); KML "
                                     "viewers read every position as longitude/latitude.")
                          .arg(QString::fromStdString(projection))
                    : QStringLiteral("Positions are written as stored in the shapefile."));
    outputForm->addRow(kmzNote);
    outputForm->addRow(regionateRow);
    outputForm->addRow(QStringLiteral("&Viewer:"), m_viewer);
    outputForm->addRow(m_toWgs84);
    outputForm->addRow(projectionNote);

    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    buttons->button(QDialogButtonBox::Reset)->setObjectName(QStringLiteral("reset"));
    // OK leads to this class's accept with its checks, while Cancel goes straight to
    // QDialog::reject and leaves m_options unchanged.
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The button box emits neither accepted nor rejected for its Reset button, so the click is
    // connected directly.
    connect(buttons->button(QDialogButtonBox::Reset), &QPushButton::clicked, this,
            &COptionsDlg::Reset);

    auto* columns = new QGridLayout;
    columns->setHorizontalSpacing(gap.width());
    columns->setVerticalSpacing(gap.height());
    columns->addWidget(geometry, 0, 0);
    columns->addWidget(look, 1, 0);
    columns->addWidget(content, 0, 1);
    columns->addWidget(output, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin.width(), margin.height(), margin.width(), margin.height());
    layout->setSpacing(gap.height());
    layout->addLayout(columns);
    layout->addWidget(buttons);

    // Shown before the signals are connected, so filling the controls does not run UpdateEnabled
    // for each change; ShowOptions calls it once at its end.
    ShowOptions(m_options);
    for (QComboBox* box : {m_colorBy, m_description, m_timeField}) {
        connect(box, &QComboBox::currentIndexChanged, this, &COptionsDlg::UpdateEnabled);
    }
    for (QComboBox* box : {m_timeFrom, m_timeTo, m_heightField}) {
        connect(box, &QComboBox::currentIndexChanged, this, &COptionsDlg::UpdateEnabled);
    }
    connect(m_regionate, &QCheckBox::toggled, this, &COptionsDlg::UpdateEnabled);
    // activated comes only from a choice by the user. With currentIndexChanged, the return to the
    // title entry in ShowOptions and InsertPlaceholder would call the slot again.
    connect(m_templateField, &QComboBox::activated, this, &COptionsDlg::InsertPlaceholder);
}

// Fills the controls without touching m_options, so it serves both the first display and Reset.
void COptionsDlg::ShowOptions(const app::RunOptions& options) {
    SelectData(*m_geometry, options.geometry);
    SelectData(*m_labelPoint, options.labelPoint);
    SelectData(*m_altitude, options.altitude);
    m_extrude->setChecked(options.extrude);
    SelectField(*m_heightField, options.heightField);
    SelectField(*m_colorBy, options.colorBy);
    m_classes->setValue(options.classes);
    SelectField(*m_palette, options.palette);
    m_color->setText(QString::fromStdString(options.color));
    SelectField(*m_icon, options.icon);
    m_labelScale->setText(QString::fromStdString(options.labelScale));
    SelectData(*m_description, options.description);
    m_template->setText(QString::fromStdString(options.descriptionTemplate));
    // Back to the title entry; no option stands behind this picker.
    m_templateField->setCurrentIndex(0);
    m_attributes->setChecked(options.attributes);
    SelectField(*m_timeField, options.timeField);
    SelectField(*m_timeFrom, options.timeFrom);
    SelectField(*m_timeTo, options.timeTo);
    SelectField(*m_folderBy, options.folderBy);
    m_regionate->setChecked(options.regionate);
    m_tileSize->setValue(options.tileSize);
    SelectData(*m_viewer, options.viewer);
    m_toWgs84->setChecked(options.toWgs84);
    // Needed even with the signals connected: they are sent only for values that change, and none
    // are connected yet during construction.
    UpdateEnabled();
}

// Starts from default options and skips the values whose governing choice is off. With 7 classes
// set but no colour field, for example, classes and palette keep their defaults, so a leftover in
// a disabled control neither gets refused nor makes the result differ from the defaults.
app::RunOptions COptionsDlg::ReadOptions() const {
    app::RunOptions options;
    options.geometry = ChosenData<exporter::GeometryMode>(*m_geometry);
    options.labelPoint = ChosenData<exporter::LabelPlacement>(*m_labelPoint);
    options.altitude = ChosenData<exporter::AltitudeMode>(*m_altitude);
    options.extrude = m_extrude->isChecked();
    options.heightField = ChosenField(*m_heightField);
    options.colorBy = ChosenField(*m_colorBy);
    // Classes and the palette refine a colour field and mean nothing without one.
    if (!options.colorBy.empty()) {
        options.classes = m_classes->value();
        options.palette = ChosenField(*m_palette);
    }
    // Spaces around the colour and the label scale are dropped, so a field holding only spaces
    // counts as not given. The template below is taken as typed.
    options.color = ToUtf8(m_color->text().trimmed());
    options.icon = ChosenField(*m_icon);
    options.labelScale = ToUtf8(m_labelScale->text().trimmed());
    options.description = ChosenData<app::RunOptions::Description>(*m_description);
    // Text left in the template box is dropped unless Template is chosen, so OK with another
    // choice forgets it.
    if (options.description == app::RunOptions::Description::Template) {
        options.descriptionTemplate = ToUtf8(m_template->text());
    }
    options.attributes = m_attributes->isChecked();
    options.timeField = ChosenField(*m_timeField);
    options.timeFrom = ChosenField(*m_timeFrom);
    options.timeTo = ChosenField(*m_timeTo);
    options.folderBy = ChosenField(*m_folderBy);
    options.regionate = m_regionate->isChecked();
    if (options.regionate) options.tileSize = m_tileSize->value();
    options.viewer = ChosenData<exporter::ViewerTarget>(*m_viewer);
    options.toWgs84 = m_toWgs84->isChecked();
    return options;
}

// Derives the enabled states from the current controls alone, so it may run at any time and in any
// order with other changes. It disables but does not clear: values come back when the governing
// choice is made again before OK.
void COptionsDlg::UpdateEnabled() {
    // Index 0 is the entry for one look.
    const bool colored = m_colorBy->currentIndex() > 0;
    m_classes->setEnabled(colored);
    m_palette->setEnabled(colored);
    const bool templated = ChosenData<app::RunOptions::Description>(*m_description) ==
                           app::RunOptions::Description::Template;
    m_template->setEnabled(templated);
    // A count of 1 means that there is only the title and the table offers no field to insert.
    m_templateField->setEnabled(templated && m_templateField->count() > 1);
    m_tileSize->setEnabled(m_regionate->isChecked());
}

void COptionsDlg::InsertPlaceholder(int index) {
    // The title entry inserts nothing.
    if (index <= 0) return;
    // insert puts the text at the cursor and replaces a selection; choosing a field POP writes
    // {POP}.
    m_template->insert(QStringLiteral("{") + m_templateField->itemData(index).toString() +
                       QStringLiteral("}"));
    m_templateField->setCurrentIndex(0);
    m_template->setFocus();
}

// Changes only what is shown. The defaults take effect through OK, and Cancel afterwards still
// keeps the earlier options.
void COptionsDlg::Reset() { ShowOptions(app::DefaultOptions(m_projected)); }

// Runs the checks that need no file paths; the ones on the output name and the stored positions
// wait for ApplyOptions or ApplyArchiveOptions.
void COptionsDlg::accept() {
    const app::RunOptions options = ReadOptions();
    if (const auto refusal = app::CheckOptions(options, m_table)) {
        m_notifier.Notify(this, QString::fromStdString(*refusal));
        // Returning without QDialog::accept keeps the dialog open with the entries as typed, so
        // the user can correct them.
        return;
    }
    // Set before the base call, which emits accepted, so a slot on that signal already reads the
    // new options.
    m_options = options;
    QDialog::accept();
}
