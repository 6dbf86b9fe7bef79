/*
 * Drives the dialog that turns a shapefile into KML with simulated keys and clicks on a shown
 * window, then checks its widgets, its messages and the document it wrote. The fixture gives the
 * dialog a notifier that records and a file chooser that answers from a script, so exports and
 * browse clicks finish with nobody at the screen. Field listings end later through the event loop,
 * so a test that reads the list sets the path, calls AwaitFields and then looks. Windows that
 * block in a loop of their own are handled by a callback that WhenShown must arm before the action
 * that opens them.
 */
#include "app/main_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/about_dialog.h"
#include "app/file_chooser.h"
#include "app/message_notifier.h"
#include "app/progress_dialog.h"
#include "tests/support/byte_patch.h"
#include "tests/support/kml_validator.h"
#include "tests/support/place_names.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/text_encoding.h"

namespace {

using testsupport::TempDir;

// Takes the place of a message box: the text is kept in the order raised and the call returns at
// once, so a test can compare all the messages of a run as one list.
class CRecordingNotifier final : public IMessageNotifier {
public:
    void Notify(QWidget*, const QString& text) override { messages << text; }
    // Keeps growing until a test clears it, so a test that runs several exports clears it before
    // each one.
    QStringList messages;
};

// Answers each file choice from a script, in order; an exhausted script cancels.
class CScriptedChooser final : public IFileChooser {
public:
    // The request is recorded before the script is looked at, so asked counts cancelled choices
    // too: one answered and one cancelled click leave two entries.
    std::optional<QString> Choose(QWidget*, const FileChoice& choice) override {
        asked.push_back(choice);
        if (answers.empty()) return std::nullopt;
        // Copied out first, because front() returns a reference to the element that pop_front
        // destroys.
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // A nullopt element is a cancel at that place in the script; running out of elements has the
    // same effect.
    std::deque<std::optional<QString>> answers;
    std::vector<FileChoice> asked;
};

// Hands the first visible window of type W to act once it appears, while the test is blocked
// in that window's own event loop. Gives up after a few seconds.
template <typename W>
void WhenShown(std::function<void(W*)> act) {
    // Owned by the application, because WhenShown returns before the first tick. The timer also
    // fires inside a nested event loop, which is how act gets to run while the test is blocked.
    // Whatever act captures by reference has to live until the window is found or the deadline
    // passes.
    auto* timer = new QTimer(qApp);
    const QDeadlineTimer deadline(5000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, deadline] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // A window object can exist before it is shown, so the type alone is not enough; input
            // sent to a hidden window would prove nothing.
            if (auto* found = dynamic_cast<W*>(window); found != nullptr && found->isVisible()) {
                // Stopped before act runs, since act may open a further event loop and another
                // tick would then hand it the same window twice. The deletion is deferred because
                // the timer is still emitting the signal handled here.
                timer->stop();
                timer->deleteLater();
                act(found);
                return;
            }
        }
        if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the expected window did not appear";
        }
    });
    timer->start(10);
}

// Returns the texts in list order, so comparing them checks the order of the fields as well as
// their names.
QStringList Items(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
    return items;
}

// Waits until the dialog has listed the fields of its current shapefile path, read on a
// worker thread and delivered to the GUI thread's event loop.
void AwaitFields(const CZorvaneDlg& dialog) {
    // qWaitFor turns the event loop while it waits, and that is what delivers the worker's result;
    // a plain sleep would never see the listing end. It returns at once when no listing is
    // pending. A timeout after 10 seconds marks the test failed but lets it run on.
    EXPECT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.ListingFields(); }, 10000));
}

// The order of the members matters. The notifier and the chooser must exist before the dialog that
// receives them, and the dialog before the Find calls that search it. Destruction runs the other
// way, so the dialog goes before both of them and the temporary folder goes last.
class ZorvaneDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialog.show();
        // A fatal failure in SetUp keeps the test body from running, so no test sends input to a
        // window that never came up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    template <typename W>
    W* Find(const char* name) {
        // Runs while the fixture is being constructed, so the dialog must have created and named
        // its widgets in its own constructor. The check is a non-fatal one because ASSERT needs a
        // function that returns void; a wrong name reports itself and yields null.
        auto* widget = dialog.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Two cities with a NAME and a POP field, as base.shp/.shx/.dbf in the folder.
    void WriteCities(const std::string& base) {
        // Points and rows belong together by position: the first point and the first row are
        // Seoul, the second ones Busan. Longitude comes first in each point.
        testsupport::WritePoints(dir.File(base + ".shp"),
                                 {{126.978, 37.5665}, {129.0756, 35.1796}});
        testsupport::WriteTable(dir.File(base + ".dbf"), {{"NAME"}, {"POP", 'N', 10}},
                                {{"Seoul", "9411000"}, {"Busan", "3349000"}});
    }

    // Builds the text of a path and does not need the file to exist, so it also serves for missing
    // files and for paths without an extension.
    QString Path(const std::string& name) const { return QString::fromStdString(dir.File(name)); }

    TempDir dir;
    CRecordingNotifier notifier;
    CScriptedChooser chooser;
    CZorvaneDlg dialog{notifier, chooser};
    QLineEdit* shpPath = Find<QLineEdit>("IDC_SHP_PATH");
    QPushButton* shpBrowse = Find<QPushButton>("IDC_SHP_BROWSE");
    QComboBox* fields = Find<QComboBox>("IDC_FIELDS");
    QCheckBox* useLabel = Find<QCheckBox>("IDC_USE_LABEL");
    QLineEdit* kmlPath = Find<QLineEdit>("IDC_KML_PATH");
    QPushButton* kmlBrowse = Find<QPushButton>("IDC_KML_BROWSE");
    QPushButton* ok = Find<QPushButton>("IDOK");
    QPushButton* close = Find<QPushButton>("IDCANCEL");
};

// Types the whole path one character at a time. Each prefix is a path text of its own, with its
// own listing and its own expected fields.
TEST_F(ZorvaneDlgTest, TypingThePathRebuildsTheListOnEveryKeystrokeWithNothingSelected) {
    WriteCities("cities");
    const QString base = Path("cities");
    const QString typed = base + ".shp";
    const QStringList table = {"NAME", "POP"};
    for (int i = 0; i < typed.size(); ++i) {
        // A selection made before the keystroke must not survive it.
        if (fields->count() > 0) fields->setCurrentIndex(1);
        QTest::keyClick(shpPath, typed[i].toLatin1());
        // Waited for after each key, so the list checked below belongs to the prefix just typed
        // and not to the one before.
        AwaitFields(dialog);
        const QString text = shpPath->text();
        // Fatal, because after one lost character the later prefixes would all be compared with
        // the wrong text.
        ASSERT_EQ(text, typed.left(i + 1));
        SCOPED_TRACE(text.toStdString());
        // The folder and the base name alone already name the table.
        const bool namesTable = text == base || text.startsWith(base + ".");
        // With the path ending in cities.shp, the list is empty up to "citie", then holds NAME and
        // POP at "cities", "cities.", "cities.s" and on to the full name.
        EXPECT_EQ(Items(*fields), namesTable ? table : QStringList());
        EXPECT_EQ(fields->currentIndex(), -1);
    }
}

TEST_F(ZorvaneDlgTest, ListShowsTheFieldsOfTheTableBesideThePathText) {
    WriteCities("cities");
    testsupport::WriteFile(dir.File("notes.dbf"), "not a table at all");
    // The base name decides and the extension does not: cities.kml does not exist and still lists
    // the fields of cities.dbf. There is no table for towns, and notes.dbf cannot be read as one;
    // both must give an empty list.
    const struct {
        std::string text;
        QStringList fields;
    } cases[] = {
        {"cities", {"NAME", "POP"}},
        {"cities.shp", {"NAME", "POP"}},
        {"cities.SHP", {"NAME", "POP"}},
        {"cities.kml", {"NAME", "POP"}},
        {"towns.shp", {}},
        {"notes.shp", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        shpPath->setText(Path(c.text));
        AwaitFields(dialog);
        EXPECT_EQ(Items(*fields), c.fields);
        EXPECT_EQ(fields->currentIndex(), -1);
    }
    // An edit with no text at all is a case of its own, since the cases above all put the folder
    // in front of the name.
    shpPath->clear();
    AwaitFields(dialog);
    EXPECT_EQ(fields->count(), 0);
}

// The table is read off the GUI thread: the path edit returns with the list emptied, the
// fields arrive through the event loop, and only those of the latest path are shown however
// the listings of earlier paths end.
TEST_F(ZorvaneDlgTest, FieldsArriveFromAWorkerAndOnlyForTheLatestPath) {
    WriteCities("cities");
    testsupport::WritePoints(dir.File("mixed.shp"), {{126.978, 37.5665}});
    testsupport::WriteTable(dir.File("mixed.dbf"), {{"ZONE"}, {"CODE"}}, {{"Z1", "11"}});
    // Counts finished listings, so a path set once can be checked to report once.
    QSignalSpy listed(&dialog, &CZorvaneDlg::FieldsListed);
    shpPath->setText(Path("cities.shp"));
    // Checked before the event loop has turned again. The result can only arrive through that
    // loop, so the listing must still be pending and the list empty, however fast the worker is.
    EXPECT_TRUE(dialog.ListingFields());
    EXPECT_EQ(fields->count(), 0);
    AwaitFields(dialog);
    EXPECT_EQ(Items(*fields), QStringList({"NAME", "POP"}));
    EXPECT_EQ(listed.count(), 1);

    // The event loop does not run between these three changes, so the first two listings are
    // overtaken before their results can be delivered.
    for (const char* path : {"cities.shp", "towns.shp", "mixed.shp"}) {
        shpPath->setText(Path(path));
    }
    AwaitFields(dialog);
    // The listing of mixed.shp is already shown here. The extra wait gives a late result for
    // cities.shp or towns.shp time to arrive, which would replace the list if it were not dropped.
    QTest::qWait(100);
    EXPECT_EQ(Items(*fields), QStringList({"ZONE", "CODE"}));
    EXPECT_EQ(fields->currentIndex(), -1);
}

TEST_F(ZorvaneDlgTest, FieldNamesAreDecodedWithTheTablesCodePage) {
    // "이름" and "인구" in CP949, named by the .cpg beside the table.
    testsupport::WritePoints(dir.File("korea.shp"), {{127.0, 37.5}});
    // Each name is four raw bytes, two for each Korean character. The byte 0xC0 cannot occur in
    // UTF-8, so these names come out right only when decoded through the table's code page.
    testsupport::WriteTable(dir.File("korea.dbf"), {{"\xC0\xCC\xB8\xA7"}, {"\xC0\xCE\xB1\xB8"}},
                            {{"x", "y"}}, "CP949");
    shpPath->setText(Path("korea.shp"));
    AwaitFields(dialog);
    EXPECT_EQ(Items(*fields), QStringList({"이름", "인구"}));
}

TEST_F(ZorvaneDlgTest, FieldNamesOfATableThatNamesNoCodePageAreDecodedFromItsText) {
    // "이름" and "인구" in CP949 again, with no .cpg and language-driver byte 0x57: the names are
    // too short to tell, the place names in the rows tell.
    testsupport::WritePoints(dir.File("korea.shp"), {{127.0, 37.5}});
    std::vector<std::vector<std::string>> rows;
    for (const std::string& name :
         testsupport::PlaceNameColumn(testsupport::PlaceNamesFor("CP949"), 30)) {
        // The first column carries the evidence for the code page. The "1" beside it is plain
        // ASCII and adds nothing to it.
        rows.push_back({testsupport::EncodeFromUtf8(name, "CP949"), "1"});
    }
    testsupport::WriteTable(dir.File("korea.dbf"), {{"\xC0\xCC\xB8\xA7"}, {"\xC0\xCE\xB1\xB8"}},
                            rows);
    // Has to follow WriteTable, because it changes a byte in the file that call has written.
    testsupport::SetLanguageDriver(dir.File("korea.dbf"), 0x57);
    shpPath->setText(Path("korea.shp"));
    AwaitFields(dialog);
    EXPECT_EQ(Items(*fields), QStringList({"이름", "인구"}));
}

TEST_F(ZorvaneDlgTest, ShapeBrowseSetsThePathAndRefreshesTheListWithNothingSelected) {
    WriteCities("cities");
    shpPath->setText(Path("cities.shp"));
    AwaitFields(dialog);
    // Gives the browse below a selection to remove; without it the check for -1 would pass even if
    // nothing had been refreshed.
    fields->setCurrentIndex(0);

    // The same file chosen again still starts over with no field selected.
    chooser.answers = {Path("cities.shp")};
    // The chosen path equals the text already in the edit, so a change of text cannot be what
    // refreshes the list here: the browse itself has to do it.
    QTest::mouseClick(shpBrowse, Qt::LeftButton);
    EXPECT_EQ(shpPath->text(), Path("cities.shp"));
    AwaitFields(dialog);
    EXPECT_EQ(Items(*fields), QStringList({"NAME", "POP"}));
    EXPECT_EQ(fields->currentIndex(), -1);
    // Fatal, because the checks after it read asked[0].
    ASSERT_EQ(chooser.asked.size(), 1U);
    EXPECT_FALSE(chooser.asked[0].save);
    EXPECT_EQ(chooser.asked[0].nameFilters, QStringList({"SHP Files (*.shp)", "All Files (*)"}));
    EXPECT_TRUE(chooser.asked[0].defaultSuffix.isEmpty());

    // Cancelling changes nothing, not even the selection.
    fields->setCurrentIndex(1);
    // The script held one answer and the first click used it, so this click is a cancel.
    QTest::mouseClick(shpBrowse, Qt::LeftButton);
    EXPECT_EQ(shpPath->text(), Path("cities.shp"));
    EXPECT_EQ(fields->currentIndex(), 1);
    EXPECT_TRUE(notifier.messages.isEmpty());
}

TEST_F(ZorvaneDlgTest, KmlBrowseAsksForAFileToCreateAndSetsThePath) {
    kmlPath->setText("before.kml");
    // The first click gets a path and the second an explicit cancel, which must leave the path of
    // the first in place.
    chooser.answers = {Path("out.kml"), std::nullopt};
    QTest::mouseClick(kmlBrowse, Qt::LeftButton);
    EXPECT_EQ(kmlPath->text(), Path("out.kml"));
    QTest::mouseClick(kmlBrowse, Qt::LeftButton);
    EXPECT_EQ(kmlPath->text(), Path("out.kml"));

    ASSERT_EQ(chooser.asked.size(), 2U);
    EXPECT_TRUE(chooser.asked[0].save);
    EXPECT_EQ(chooser.asked[0].nameFilters, QStringList({"KML Files (*.kml)", "All Files (*)"}));
    EXPECT_EQ(chooser.asked[0].defaultSuffix, "kml");
    // Choosing where to write creates nothing yet.
    struct stat info {};
    // stat returns 0 for a file that exists, so any other result means that nothing was created.
    EXPECT_NE(::stat(dir.File("out.kml").c_str(), &info), 0);
}

// Covers both conditions met and each one missing on its own. The cases write to the same KML file
// with the named ones first, so the later cases also show that the old document is replaced: a
// leftover name would be counted.
TEST_F(ZorvaneDlgTest, OkNamesPlacemarksOnlyWithAFieldSelectedAndUseLabelChecked) {
    WriteCities("cities");
    const struct {
        const char* what;
        int field;
        bool label;
        // The name elements the document must hold, and no others; an empty list means that it
        // must hold none.
        std::vector<std::string> names;
    } cases[] = {
        {"NAME, checked", 0, true, {"<name>Seoul</name>", "<name>Busan</name>"}},
        {"POP, checked", 1, true, {"<name>9411000</name>", "<name>3349000</name>"}},
        {"NAME, unchecked", 0, false, {}},
        {"nothing selected, checked", -1, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notifier.messages.clear();
        shpPath->setText(Path("cities.shp"));
        AwaitFields(dialog);
        kmlPath->setText(Path("cities.kml"));
        // Set in each case, -1 included. The path text stays the same from the second case on, so
        // an earlier selection would otherwise carry over.
        fields->setCurrentIndex(c.field);
        useLabel->setChecked(c.label);
        QTest::mouseClick(ok, Qt::LeftButton);

        // The click returns once the export is over, so the message and the file can be read right
        // after it.
        EXPECT_EQ(notifier.messages, QStringList({"Completed"}));
        EXPECT_TRUE(dialog.isVisible());
        const std::string kml = testsupport::ReadFile(dir.File("cities.kml"));
        // Longitude comes before latitude, with six decimals: 126.978 and 37.5665 become
        // 126.978000,37.566500.
        EXPECT_NE(kml.find("<coordinates>126.978000,37.566500</coordinates>"), std::string::npos);
        // Counting the tags catches a name too many, which searching for the expected names alone
        // would miss.
        std::size_t count = 0;
        for (auto at = kml.find("<name>"); at != std::string::npos;
             at = kml.find("<name>", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, c.names.size());
        for (const std::string& name : c.names)
            EXPECT_NE(kml.find(name), std::string::npos) << name;
    }
}

TEST_F(ZorvaneDlgTest, OkShowsTheRunsMessagesInOrder) {
    WriteCities("cities");
    // Kept to prove at the end that the run aimed at the table itself did not change a byte of it.
    const std::string table = testsupport::ReadFile(dir.File("cities.dbf"));
    // Each case expects exactly one message. "./cities.dbf" spells the path of the input table in
    // another way, so comparing the two path texts would not find the clash. /dev/full is a Linux
    // device that can be opened but refuses each write as if the disk were full, which separates a
    // failed write from a failed open.
    const struct {
        const char* what;
        std::string shp;
        std::string kml;
        QStringList messages;
    } cases[] = {
        {"normal run", dir.File("cities.shp"), dir.File("out.kml"), {"Completed"}},
        {"KML named as the shapefile's table",
         dir.File("cities.shp"),
         dir.File("./cities.dbf"),
         {"Kml file would replace an input file."}},
        {"missing shapefile",
         dir.File("none.shp"),
         dir.File("none.kml"),
         {"Shp File is not found."}},
        {"empty shapefile path", "", dir.File("none.kml"), {"Shp File is not found."}},
        {"folder as shapefile", dir.Path(), dir.File("none.kml"), {"Shp File cannot be opened."}},
        {"KML in a missing folder",
         dir.File("cities.shp"),
         dir.File("missing/out.kml"),
         {"Kml file is not accessed."}},
        {"empty KML path", dir.File("cities.shp"), "", {"Kml file is not accessed."}},
        {"KML on a full device", dir.File("cities.shp"), "/dev/full", {"Kml file is not written."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notifier.messages.clear();
        shpPath->setText(QString::fromStdString(c.shp));
        kmlPath->setText(QString::fromStdString(c.kml));
        // Clicked without waiting for the fields, so an export must also work while a listing is
        // still pending.
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(notifier.messages, c.messages);
    }
    EXPECT_FALSE(testsupport::ReadFile(dir.File("out.kml")).empty());
    EXPECT_EQ(testsupport::ReadFile(dir.File("cities.dbf")), table);
    struct stat info {};
    // The failed runs must not leave even an empty document behind.
    EXPECT_NE(::stat(dir.File("none.kml").c_str(), &info), 0);
}

TEST_F(ZorvaneDlgTest, EnterStartsTheExportUnlessAPushButtonHasTheFocus) {
    WriteCities("cities");
    shpPath->setText(Path("cities.shp"));
    kmlPath->setText(Path("cities.kml"));
    // One case for each control that is not a push button, with the keypad's Enter tried as well
    // because Qt reports it as a different key.
    const struct {
        const char* what;
        QWidget* widget;
        Qt::Key key;
    } starters[] = {
        {"shapefile path", shpPath, Qt::Key_Return},  {"KML path", kmlPath, Qt::Key_Return},
        {"KML path, keypad", kmlPath, Qt::Key_Enter}, {"field list", fields, Qt::Key_Return},
        {"Use Label", useLabel, Qt::Key_Return},
    };
    for (const auto& s : starters) {
        SCOPED_TRACE(s.what);
        notifier.messages.clear();
        s.widget->setFocus();
        QTest::keyClick(s.widget, s.key);
        // Exactly one message, so the key started one export and not two.
        EXPECT_EQ(notifier.messages, QStringList({"Completed"}));
    }

    // On a browse button Enter presses that button.
    notifier.messages.clear();
    shpBrowse->setFocus();
    QTest::keyClick(shpBrowse, Qt::Key_Return);
    // One recorded choice shows that the browse button took the key; the empty message list shows
    // that no export started along with it.
    EXPECT_EQ(chooser.asked.size(), 1U);
    EXPECT_TRUE(notifier.messages.isEmpty());
}

TEST_F(ZorvaneDlgTest, EscAndCloseCloseTheDialog) {
    QTest::keyClick(shpPath, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // Closing only hides the dialog, which is a member of the fixture, so it can be shown again
    // for the second way out.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(notifier.messages.isEmpty());
}

TEST(CMessageBoxNotifier, ShowsAModalWarningWithOneOkButtonCaptionedWithTheProgramsName) {
    QWidget parent;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool modal = false;
    // Armed first because Notify blocks until the box is closed. The properties are copied out
    // while the box is open, and the Return key at the end presses its button and lets Notify
    // return.
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        modal = box->isModal();
        QTest::keyClick(box, Qt::Key_Return);
    });
    CMessageBoxNotifier notifier;
    notifier.Notify(&parent, "Completed");

    EXPECT_EQ(caption, "app_test");  // this executable's file name
    EXPECT_EQ(text, "Completed");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(modal);
}

// What the about box showed, copied while it was open, since the box cannot be relied on once its
// loop has ended. If it never appears the fields keep their empty defaults and the checks on them
// fail.
struct AboutSeen {
    QString caption;
    QStringList texts;
    QString button;
    bool modal = false;
    QSize size;
    QRect version;
    QFont font;
};

// Call this before the action that opens the box, and keep seen alive until the box has closed, as
// the callback fills it by reference.
void CloseAboutBox(AboutSeen& seen) {
    WhenShown<CAboutDlg>([&seen](CAboutDlg* about) {
        seen.caption = about->windowTitle();
        seen.modal = about->isModal();
        seen.size = about->size();
        seen.font = about->font();
        if (const auto* version = about->findChild<QLabel*>("IDC_STATIC_VERSION")) {
            seen.version = version->geometry();
        }
        for (const QLabel* label : about->findChildren<QLabel*>()) {
            // Labels without text are left out, so the number of texts is the number of lines a
            // user can read.
            if (!label->text().isEmpty()) seen.texts << label->text();
        }
        auto* button = about->findChild<QPushButton*>("IDOK");
        if (button == nullptr) {
            // With no button to click, nothing else would end the box's loop. Rejecting it lets
            // the test go on and fail on the empty button text.
            about->reject();
            return;
        }
        seen.button = button->text();
        QTest::mouseClick(button, Qt::LeftButton);
    });
}

TEST_F(ZorvaneDlgTest, F1OpensTheAboutBox) {
    AboutSeen seen;
    CloseAboutBox(seen);
    // Returns after the callback has closed the box, so seen is complete from here on.
    QTest::keyClick(shpPath, Qt::Key_F1);

    EXPECT_EQ(seen.caption, "Zorvane 정보");
    ASSERT_EQ(seen.texts.size(), 2);
    EXPECT_EQ(seen.texts[0], "Zorvane, 버전 1.0");
    EXPECT_EQ(seen.button, "확인");
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(dialog.isVisible());

    // 170 by 62 units, the version line at 42, 14 and 114 by 8, in the box's own font.
    const QFontMetrics metrics(seen.font);
    // The width of 52 letters over 52 is the average letter, and a quarter of that is one unit. If
    // the letters measured 364 pixels, a unit would be 364 / 52 / 4 = 1.75 pixels and a box of 170
    // units 297.5 pixels wide; the tolerance then accepts 296 to 299.
    const double unitX =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0 /
        4.0;
    const double unitY = metrics.height() / 8.0;
    EXPECT_NEAR(seen.size.width(), 170 * unitX, 1.5);
    EXPECT_NEAR(seen.size.height(), 62 * unitY, 1.5);
    EXPECT_NEAR(seen.version.x(), 42 * unitX, 1.5);
    EXPECT_NEAR(seen.version.y(), 14 * unitY, 1.5);
    EXPECT_NEAR(seen.version.width(), 114 * unitX, 1.5);
}

TEST_F(ZorvaneDlgTest, ContextMenuOffersTheAboutBox) {
    QStringList entries;
    // Two watchers are armed before the event is sent. This one picks the first entry of the menu,
    // which opens the about box, and the other one then closes that box.
    WhenShown<QMenu>([&entries](QMenu* menu) {
        for (const QAction* action : menu->actions()) entries << action->text();
        // value(0) gives null for an empty menu where an index would be out of range, so a missing
        // entry shows up in the comparison below.
        menu->setActiveAction(menu->actions().value(0));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    AboutSeen seen;
    CloseAboutBox(seen);

    const QPoint at(4, 4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, dialog.mapToGlobal(at));
    // Delivered directly, not queued: the checks below rely on both windows having come and gone
    // by the time it returns.
    QApplication::sendEvent(&dialog, &event);

    // The action's text still holds the & that marks its shortcut letter, which is not drawn as
    // such in the menu.
    EXPECT_EQ(entries, QStringList({"Zorvane 정보(&A)..."}));
    EXPECT_EQ(seen.caption, "Zorvane 정보");
}

// The template's controls in dialog units: x, y, width, height.
struct ControlBox {
    const char* name;
    int x, y, width, height;
};
// IDC_FIELDS is not in the table, because the height of a closed combo box follows the font. Its
// position and width are checked separately in the test.
constexpr ControlBox kTemplate[] = {
    {"IDC_SHP_PATH", 44, 12, 162, 13},   {"IDC_SHP_BROWSE", 207, 10, 14, 16},
    {"IDC_USE_LABEL", 154, 30, 45, 11},  {"IDC_KML_PATH", 44, 47, 162, 13},
    {"IDC_KML_BROWSE", 207, 46, 14, 16}, {"IDOK", 159, 70, 34, 17},
    {"IDCANCEL", 194, 70, 34, 17},       {"IDC_STATIC_GROUP", 5, 2, 223, 66},
    {"IDC_STATIC_SHP", 12, 15, 29, 8},   {"IDC_STATIC_FIELDS", 20, 32, 20, 8},
    {"IDC_STATIC_KML", 12, 50, 29, 8},   {"IDC_STATIC_WEB", 9, 74, 80, 10},
};

TEST_F(ZorvaneDlgTest, ControlsSitWhereTheTemplatePutsThemInTheDialogFontsUnits) {
    const QFont font = dialog.font();
    EXPECT_EQ(font.pointSize(), 9);
    // QFontInfo gives the font really in use, which can differ from the family asked for, and it
    // is that one which has to cover Korean.
    EXPECT_TRUE(
        QFontDatabase::writingSystems(QFontInfo(font).family()).contains(QFontDatabase::Korean))
        << QFontInfo(font).family().toStdString();

    // A horizontal unit is a quarter of the average Latin letter, a vertical unit an eighth of
    // the line height.
    const QFontMetrics metrics(font);
    const double unitX =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0 /
        4.0;
    const double unitY = metrics.height() / 8.0;
    // Leaves room for rounding to whole pixels. At 1.75 pixels a unit, x = 44 is 77 pixels, and 76
    // to 78 pass.
    const auto near = [](int pixels, double units) { return std::abs(pixels - units) <= 1.5; };

    EXPECT_TRUE(near(dialog.width(), 235 * unitX)) << dialog.width();
    EXPECT_TRUE(near(dialog.height(), 91 * unitY)) << dialog.height();
    for (const ControlBox& box : kTemplate) {
        SCOPED_TRACE(box.name);
        const QWidget* control = dialog.findChild<QWidget*>(box.name);
        ASSERT_NE(control, nullptr);
        // geometry() is relative to the parent, so these numbers fit only while the controls are
        // children of the dialog and not of the group box. Inside the box, which starts at x = 5,
        // a control at 44 would report 39.
        const QRect r = control->geometry();
        EXPECT_TRUE(near(r.x(), box.x * unitX)) << r.x();
        EXPECT_TRUE(near(r.y(), box.y * unitY)) << r.y();
        EXPECT_TRUE(near(r.width(), box.width * unitX)) << r.width();
        EXPECT_TRUE(near(r.height(), box.height * unitY)) << r.height();
    }
    // The field list's closed box lines up with the path fields; its height is the font's.
    EXPECT_TRUE(near(fields->x(), 44 * unitX));
    EXPECT_TRUE(near(fields->y(), 29 * unitY));
    EXPECT_TRUE(near(fields->width(), 107 * unitX));

    EXPECT_EQ(dialog.windowTitle(), "Zorvane");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(ok->isDefault());
    EXPECT_EQ(dialog.findChild<QLabel*>("IDC_STATIC_SHP")->text(), "SHP File");
    EXPECT_EQ(dialog.findChild<QLabel*>("IDC_STATIC_FIELDS")->text(), "Fields");
    EXPECT_EQ(dialog.findChild<QLabel*>("IDC_STATIC_KML")->text(), "KML File");
    EXPECT_EQ(useLabel->text(), "Use Label");
    EXPECT_FALSE(useLabel->isChecked());
    EXPECT_EQ(close->text(), "Close");
}

TEST_F(ZorvaneDlgTest, TabVisitsTheControlsInTemplateOrder) {
    // A window has to be active before one of its widgets can hold the keyboard focus; without
    // this focusWidget() may return null.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), shpPath);

    QStringList visited;
    // There are eight stops. The ninth entry is the first control again, which shows that the
    // order closes into a ring.
    for (int i = 0; i < 9; ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited,
              QStringList({"IDC_SHP_PATH", "IDC_SHP_BROWSE", "IDC_FIELDS", "IDC_USE_LABEL",
                           "IDC_KML_PATH", "IDC_KML_BROWSE", "IDOK", "IDCANCEL", "IDC_SHP_PATH"}));
}

// The names of the buttons drawn as the default one, joined by blanks.
std::string DefaultButtons(const QWidget& dialog) {
    // Empty when no button is the default. Two defaults would give two names in one string, which
    // cannot equal the single name a caller expects.
    QStringList names;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->isDefault()) names << button->objectName();
    }
    return names.join(' ').toStdString();
}

TEST_F(ZorvaneDlgTest, OnlyAPushButtonWithTheFocusLooksDefault) {
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_EQ(QApplication::focusWidget(), shpPath);
    EXPECT_EQ(DefaultButtons(dialog), "") << "as shown";

    // Twice round, so the focus also reaches each control after having been on a button.
    for (int i = 0; i < 16; ++i) {
        QWidget* const focus = QApplication::focusWidget();
        SCOPED_TRACE(focus->objectName().toStdString());
        const bool isButton = qobject_cast<QPushButton*>(focus) != nullptr;
        // Compared with the complete list of default buttons, so a button that stays default after
        // losing the focus fails as well.
        EXPECT_EQ(DefaultButtons(dialog), isButton ? focus->objectName().toStdString() : "");
        QTest::keyClick(focus, Qt::Key_Tab);
    }

    // Straight from a button to a control and back, as a click would move it.
    kmlBrowse->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(DefaultButtons(dialog), "IDC_KML_BROWSE");
    useLabel->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(DefaultButtons(dialog), "");
    ok->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(DefaultButtons(dialog), "IDOK");
    fields->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(DefaultButtons(dialog), "");

    // Shown again with the focus in an edit, still no button looks default.
    dialog.hide();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(DefaultButtons(dialog), "");
}

TEST_F(ZorvaneDlgTest, EnterOnAFocusedButtonPressesThatButton) {
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Having been on OK first must not make Enter on Close run the export.
    ok->setFocus(Qt::TabFocusReason);
    close->setFocus(Qt::TabFocusReason);
    QTest::keyClick(close, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    // Both paths are empty, so an export started by mistake would have left an error message here.
    EXPECT_TRUE(notifier.messages.isEmpty());
}

// A table of n character fields named F1 ... Fn beside name.shp.
void WriteWideTable(const TempDir& dir, const std::string& name, int n) {
    // WriteWideTable(dir, "t8", 8) makes t8.shp and t8.dbf, and choosing t8.shp then lists eight
    // fields.
    testsupport::WritePoints(dir.File(name + ".shp"), {{127.0, 37.5}});
    testsupport::WriteWideTable(dir.File(name + ".dbf"), n, 4, {});
}

// The application's style for as long as it lives, as a user sets it with -style.
class CStyleScope {
public:
    // The old style is remembered by name and not by pointer, because setStyle deletes the style
    // object it replaces.
    explicit CStyleScope(const QString& name) : m_previous(QApplication::style()->name()) {
        QApplication::setStyle(name);
    }
    ~CStyleScope() { QApplication::setStyle(m_previous); }
    // A copy would put the old style back a second time, at the end of its own life.
    CStyleScope(const CStyleScope&) = delete;
    CStyleScope& operator=(const CStyleScope&) = delete;

private:
    QString m_previous;
};

TEST(ZorvaneDlgFieldList, DropsBelowTheBoxAtMostEightRowsHighWithAScrollBarBeyond) {
    TempDir dir;
    for (const int n : {3, 8, 60}) WriteWideTable(dir, "t" + std::to_string(n), n);
    // The default style and every other one installed, each as the application's style.
    QStringList styles = QStyleFactory::keys();
    styles.prepend(QApplication::style()->name());
    for (const QString& style : styles) {
        // Declared before the dialog, so the dialog is built and destroyed under this style and
        // the previous one returns only afterwards.
        const CStyleScope scope(style);
        CRecordingNotifier notifier;
        CScriptedChooser chooser;
        CZorvaneDlg dialog(notifier, chooser);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* shpPath = dialog.findChild<QLineEdit*>("IDC_SHP_PATH");
        auto* fields = dialog.findChild<QComboBox*>("IDC_FIELDS");
        ASSERT_NE(fields, nullptr);
        // 66 vertical units below the box, an eighth of the font's height each.
        const double below = 66 * QFontMetrics(dialog.font()).height() / 8.0;

        for (const int n : {3, 8, 60}) {
            SCOPED_TRACE(style.toStdString() + ", " + std::to_string(n) + " fields");
            shpPath->setText(QString::fromStdString(dir.File("t" + std::to_string(n) + ".shp")));
            AwaitFields(dialog);
            ASSERT_EQ(fields->count(), n);
            fields->showPopup();
            const QAbstractItemView* list = fields->view();
            QWidget* popup = list->window();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));

            // The popup is a window of its own, so the box is converted to screen coordinates
            // before the two are compared.
            const QRect box(fields->mapToGlobal(QPoint(0, 0)), fields->size());
            const QRect dropped = popup->geometry();
            // QRect::bottom() is the last row inside the rectangle: a box at y = 100 with height
            // 20 ends at 119, so a popup may start at 119 or lower.
            EXPECT_GE(dropped.top(), box.bottom());
            EXPECT_EQ(dropped.left(), box.left());
            EXPECT_LE(dropped.height(), below + 1);
            // Every field up to eight shows whole; beyond, eight show and the rest scroll.
            const int rows = std::min(n, 8);
            // An exact match, so neither a cut row nor blank space below the last one passes: 3
            // fields need 3 row heights, 60 fields need 8.
            EXPECT_EQ(list->viewport()->height(), rows * list->sizeHintForRow(0));
            EXPECT_EQ(list->verticalScrollBar()->isVisible(), n > 8);
            if (n > 8) {
                // The bar counts rows, not pixels. With 60 fields and 8 in view, its last position
                // is 52.
                EXPECT_EQ(list->verticalScrollBar()->maximum(), n - 8);
            }
            // Closed before the next path is set, so that the next list opens afresh with its own
            // size.
            fields->hidePopup();
        }
    }
}

TEST_F(ZorvaneDlgTest, ListKeepsTheTablesFieldOrderAndExportsTheChosenColumn) {
    testsupport::WritePoints(dir.File("mixed.shp"), {{126.978, 37.5665}, {129.0756, 35.1796}});
    testsupport::WriteTable(dir.File("mixed.dbf"), {{"ZONE"}, {"CODE"}, {"NAME"}, {"AREA"}},
                            {{"Z1", "11", "Seoul", "605"}, {"Z2", "26", "Busan", "770"}});
    shpPath->setText(Path("mixed.shp"));
    kmlPath->setText(Path("mixed.kml"));
    AwaitFields(dialog);
    EXPECT_EQ(Items(*fields), QStringList({"ZONE", "CODE", "NAME", "AREA"}));

    // Picked in the dropped list, Enter chooses the entry and runs nothing yet.
    fields->showPopup();
    QAbstractItemView* list = fields->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    // CODE in row 1 becomes current, Down moves to NAME in row 2, and Return takes it. Using keys
    // is the point, because a Return that got past the list would start the export.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->window()->isVisible());
    EXPECT_EQ(fields->currentText(), "NAME");
    EXPECT_TRUE(notifier.messages.isEmpty());

    // The entry's position is the column the names come from.
    useLabel->setChecked(true);
    // NAME is entry 2 and also column 2 of the table, so the names must be the cities and not the
    // zones or codes.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(notifier.messages, QStringList({"Completed"}));
    const std::string kml = testsupport::ReadFile(dir.File("mixed.kml"));
    EXPECT_NE(kml.find("<name>Seoul</name>"), std::string::npos);
    EXPECT_NE(kml.find("<name>Busan</name>"), std::string::npos);
    EXPECT_EQ(testsupport::ValidateKml(dir.File("mixed.kml")), "");
}

// The export and the reader thread wait for each other in a fixed order. The export cannot get
// past opening the pipe until the reader opens the other end, the reader waits for progressSeen,
// and that is set 100 ms after ProgressShown. Progress is therefore on screen before the first
// byte moves.
TEST_F(ZorvaneDlgTest, LongExportShowsProgressWhileTheWindowKeepsPainting) {
    std::vector<Point> points;
    for (int i = 0; i < 400; ++i) points.push_back({126.0 + i * 0.001, 37.0});
    testsupport::WritePoints(dir.File("many.shp"), points);
    // The document goes into a pipe that the test opens only once the progress is on screen,
    // so the run cannot end before that, however fast the machine.
    const std::string pipe = dir.File("out.kml");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    shpPath->setText(Path("many.shp"));
    kmlPath->setText(QString::fromStdString(pipe));
    // With no delay the progress window is due at once, so the test does not depend on how long
    // the export takes.
    dialog.SetProgressDelay(std::chrono::milliseconds(0));

    std::vector<int> percents;
    // Counts while running is true, from ProgressShown until the click on OK returns, so paints
    // from before or after the export do not help the test pass.
    int paintsDuringRun = 0;
    bool running = false;
    bool progressVisible = false;
    std::string document;
    // The reader waits for the progress to be on screen for a while; should it never show,
    // the run still ends and the test fails instead of hanging.
    std::promise<void> progressSeen;
    std::thread reader([&, seen = progressSeen.get_future()] {
        (void)seen.wait_for(std::chrono::seconds(5));
        // Opening the pipe releases the export. The read then goes on until the writer closes its
        // end, so document holds the whole KML.
        std::ifstream in(pipe, std::ios::binary);
        document.assign(std::istreambuf_iterator<char>(in), {});
    });
    QTimer delayed;  // local, so it never fires after the test
    delayed.setSingleShot(true);
    // A promise can be set only once, which is why the timer is a single-shot one.
    QObject::connect(&delayed, &QTimer::timeout, [&] { progressSeen.set_value(); });
    QObject::connect(&dialog, &CZorvaneDlg::LayerProgress,
                     [&](int percent) { percents.push_back(percent); });
    struct PaintCounter : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) onPaint();
            // False passes the event on to the dialog; true would swallow the paint that is being
            // counted.
            return false;
        }
    } counter;
    counter.onPaint = [&] {
        if (running) ++paintsDuringRun;
    };
    // counter is destroyed before the fixture's dialog, and Qt drops an event filter whose object
    // is gone.
    dialog.installEventFilter(&counter);
    QObject::connect(&dialog, &CZorvaneDlg::ProgressShown, [&] {
        running = true;
        progressVisible = dialog.findChild<CProgressDlg*>() != nullptr &&
                          dialog.findChild<CProgressDlg*>()->isVisible() &&
                          dialog.findChild<CProgressDlg*>()->isModal();
        // update() only queues a paint, so a paint that is counted proves that the event loop
        // turned during the export.
        dialog.update();
        // A second OK while the run goes on starts nothing.
        QTest::mouseClick(ok, Qt::LeftButton);
        // The delay gives the queued paint time to happen before the reader lets the export
        // continue.
        delayed.start(100);
    });

    // Blocks in an event loop until the export has ended; the handlers connected above run inside
    // this call.
    QTest::mouseClick(ok, Qt::LeftButton);
    running = false;
    // document belongs to the reader thread until it is joined, so it must not be read before this
    // line.
    reader.join();

    EXPECT_TRUE(progressVisible);
    EXPECT_GT(paintsDuringRun, 0);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // One message although OK was clicked twice, so the second click started no export of its own.
    EXPECT_EQ(notifier.messages, QStringList({"Completed"}));
    std::size_t placemarks = 0;
    for (auto at = document.find("<Placemark>"); at != std::string::npos;
         at = document.find("<Placemark>", at + 1)) {
        ++placemarks;
    }
    EXPECT_EQ(placemarks, points.size());
    // The progress window must be destroyed after the run and not just hidden, or one would pile
    // up in the dialog with each export.
    EXPECT_EQ(dialog.findChild<CProgressDlg*>(), nullptr);
}

}  // namespace
