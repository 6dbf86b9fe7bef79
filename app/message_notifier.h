#pragma once

#include <QString>

class QWidget;

// Where the dialog shows the export run's messages. The program shows message boxes; tests
// put a recorder in its place.
class IMessageNotifier {
public:
    virtual ~IMessageNotifier() = default;
    // Returns once the user has seen the message.
    virtual void Notify(QWidget* parent, const QString& text) = 0;
};

// A modal message box with the warning icon, one OK button and the program's name as caption.
class CMessageBoxNotifier final : public IMessageNotifier {
public:
    void Notify(QWidget* parent, const QString& text) override;
};
