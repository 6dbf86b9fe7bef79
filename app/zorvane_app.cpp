#include "app/zorvane_app.h"

#include <QFileInfo>

#include "app/file_chooser.h"
#include "app/main_dialog.h"
#include "app/message_notifier.h"

CZorvaneApp::CZorvaneApp(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(app::MainIcon());
}

int CZorvaneApp::Run() {
    CMessageBoxNotifier notifier;
    CFileDialogChooser chooser;
    CZorvaneDlg dialog(notifier, chooser);
    dialog.exec();
    return 0;
}

namespace app {

QString ApplicationCaption() {
    const QString caption = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return caption.isEmpty() ? QStringLiteral("zorvane") : caption;
}

QIcon MainIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48}) {
        icon.addFile(QStringLiteral(":/icons/zorvane-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace app
