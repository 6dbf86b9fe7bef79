#pragma once

#include <QApplication>
#include <QIcon>
#include <QString>

// The application object: shows the main dialog modally and ends the program when it closes,
// whichever button closed it. It keeps no settings.
class CZorvaneApp final : public QApplication {
public:
    CZorvaneApp(int& argc, char** argv);

    [[nodiscard]] int Run();
};

namespace app {

// The caption of message boxes: the executable's file name without its extension.
[[nodiscard]] QString ApplicationCaption();

// The icon IDR_MAINFRAME in all its drawn sizes.
[[nodiscard]] QIcon MainIcon();

}  // namespace app
