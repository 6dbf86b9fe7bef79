/*
 * Tests the command line, start-up and drag-and-drop of the dialog program. The parser is checked
 * alone, as a table of argument lists. The fixture writes a small shapefile and shows a dialog
 * whose notifier and chooser are stubs; one test sends that dialog synthetic drag events, the
 * other hides it and lets app::Start open its own. Fields are listed on a worker thread, so both
 * tests wait until ListingFields() is false before they read the combo box.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/file_chooser.h"
#include "app/main_dialog.h"
#include "app/message_notifier.h"
#include "app/zorvane_app.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::TempDir;

// Discards what the dialog reports, so the tests judge it by its widgets alone.
class CSilentNotifier final : public IMessageNotifier {
public:
    void Notify(QWidget*, const QString&) override {}
};

// Answers as a cancelled file dialog would, so a path can reach the edit field only by being set
// or dropped.
class CCancellingChooser final : public IFileChooser {
public:
    std::optional<QString> Choose(QWidget*, const FileChoice&) override { return std::nullopt; }
};

QStringList Items(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
    return items;
}

// The first argument is the program's own name. After "--" options end, so "-odd.shp" is a path
// there, while "--bogus" is an error.
TEST(ZorvaneCommandLine, ParsesOneShapefileHelpAndVersion) {
    const struct {
        QStringList arguments;
        QString shapePath;
        bool help;
        bool version;
        // Tells only whether a message is expected; its wording is left open.
        bool error;
    } cases[] = {
        {{"zorvane"}, "", false, false, false},
        {{"zorvane", "cities.shp"}, "cities.shp", false, false, false},
        {{"zorvane", "--", "-odd.shp"}, "-odd.shp", false, false, false},
        {{"zorvane", "--help"}, "", true, false, false},
        {{"zorvane", "-h"}, "", true, false, false},
        {{"zorvane", "--version"}, "", false, true, false},
        {{"zorvane", "a.shp", "b.shp"}, "", false, false, true},
        {{"zorvane", "--bogus"}, "", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const app::StartRequest request = app::ParseCommandLine(c.arguments);
        EXPECT_EQ(request.shapePath, c.shapePath);
        EXPECT_EQ(request.help, c.help);
        EXPECT_EQ(request.version, c.version);
        EXPECT_EQ(!request.error.isEmpty(), c.error) << request.error.toStdString();
    }
    // Ties the help text to the option table. The last name of each option is looked up behind
    // "--", so an option must list its long name last.
    const QString help = app::CommandLineHelp();
    for (const QCommandLineOption& option : app::CommandLineOptions()) {
        EXPECT_TRUE(help.contains("--" + option.names().back())) << help.toStdString();
    }
    EXPECT_TRUE(help.contains(app::ShapefileArgument().syntax)) << help.toStdString();
}

class StartTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::WritePoints(dir.File("cities.shp"), {{126.978, 37.5665}});
        testsupport::WriteTable(dir.File("cities.dbf"), {{"NAME"}, {"POP", 'N', 10}},
                                {{"Seoul", "9411000"}});
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    // Drags data over the dialog and drops it; whether the dialog took the drag.
    bool Drop(const QMimeData& data) {
        // geometry() is in the parent's coordinates, so the point lies over the path field when
        // that field sits directly in the dialog.
        const QPoint at = shpPath->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &enter);
        // A refused drag ends here, as Qt sends no drop to a widget that did not accept the drag.
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &drop);
        return drop.isAccepted();
    }

    QString Path(const char* name) const { return QString::fromStdString(dir.File(name)); }

    TempDir dir;
    CSilentNotifier notifier;
    CCancellingChooser chooser;
    // Members are built in this order and destroyed in reverse: the notifier and chooser must
    // stand above the dialog that is given them, and the child pointers below it.
    CZorvaneDlg dialog{notifier, chooser};
    QLineEdit* shpPath = dialog.findChild<QLineEdit*>(QStringLiteral("IDC_SHP_PATH"));
    QComboBox* fields = dialog.findChild<QComboBox*>(QStringLiteral("IDC_FIELDS"));
};

// "zorvane cities.shp" from the file's folder, through the program's own start: the dialog
// shows the full path with its fields listed, none chosen.
TEST_F(StartTest, ShapefileOnTheCommandLineOpensTheDialogWithThePathAndItsFields) {
    // The fixture's dialog is a top-level CZorvaneDlg too; left visible, the poll could read and
    // close it instead of the one Start opens.
    dialog.hide();
    QString shownPath;
    QStringList shownFields;
    // Neither "none chosen" (-1) nor a valid index, so a poll that never finds the dialog fails
    // the last check.
    int shownIndex = -2;
    QTimer poll;
    const QDeadlineTimer deadline(5000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* shown = dynamic_cast<CZorvaneDlg*>(window);
            // The fields arrive from a worker thread soon after the window shows.
            if (shown == nullptr || !shown->isVisible() || shown->ListingFields()) continue;
            const auto* box = shown->findChild<QComboBox*>(QStringLiteral("IDC_FIELDS"));
            shownPath = shown->findChild<QLineEdit*>(QStringLiteral("IDC_SHP_PATH"))->text();
            shownFields = Items(*box);
            shownIndex = box->currentIndex();
            shown->reject();
            return;
        }
        // Without this a dialog that never appears or never finishes listing would keep Start from
        // returning, and the test would hang rather than fail.
        if (deadline.hasExpired()) QApplication::closeAllWindows();
    });
    // Must run before Start, which blocks; the timer then fires inside Start's event loop.
    poll.start(20);

    const QString before = QDir::currentPath();
    // The argument is a bare file name, so it resolves against the current folder. That is
    // process-wide state, put back right after Start and before any check.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
    const int code = app::Start({"zorvane", "cities.shp"});
    QDir::setCurrent(before);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shownPath, Path("cities.shp"));
    EXPECT_EQ(shownFields, QStringList({"NAME", "POP"}));
    EXPECT_EQ(shownIndex, -1);
}

TEST_F(StartTest, DroppedShapefileFillsThePathAndOtherDropsAreRefused) {
    // A marker text: a refused drop must leave it as it is.
    shpPath->setText(QStringLiteral("typed.shp"));
    const struct {
        QList<QUrl> urls;
        bool taken;
    } cases[] = {
        {{QUrl::fromLocalFile(Path("notes.txt"))}, false},
        {{QUrl(QStringLiteral("https://zorvane.example/cities.shp"))}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        QMimeData data;
        data.setUrls(c.urls);
        EXPECT_EQ(Drop(data), c.taken);
        EXPECT_EQ(shpPath->text(), QStringLiteral("typed.shp"));
    }
    // Plain text that names a real shapefile still carries no URL, so it is refused.
    QMimeData text;
    text.setText(Path("cities.shp"));
    EXPECT_FALSE(Drop(text));

    // Of several files, the first shapefile; the extension in any case.
    ASSERT_TRUE(QFile::copy(Path("cities.dbf"), Path("CAPS.dbf")));
    // No CAPS.SHP is ever written, only its table, so the fields listed below come from CAPS.dbf
    // alone.
    QMimeData several;
    several.setUrls({QUrl::fromLocalFile(Path("notes.txt")), QUrl::fromLocalFile(Path("CAPS.SHP")),
                     QUrl::fromLocalFile(Path("cities.shp"))});
    fields->setCurrentIndex(-1);
    EXPECT_TRUE(Drop(several));
    EXPECT_EQ(shpPath->text(), Path("CAPS.SHP"));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !dialog.ListingFields(); }, 10000));
    EXPECT_EQ(Items(*fields), QStringList({"NAME", "POP"}));
    EXPECT_EQ(fields->currentIndex(), -1);

    // The path fields take no dropped text of their own: the drop goes to the dialog.
    EXPECT_FALSE(shpPath->acceptDrops());
    EXPECT_FALSE(dialog.findChild<QLineEdit*>(QStringLiteral("IDC_KML_PATH"))->acceptDrops());
}

}  // namespace
