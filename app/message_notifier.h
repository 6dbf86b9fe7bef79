#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Where the dialog shows the export run's messages. The program shows message boxes; tests
// put a recorder in its place.
class IMessageNotifier {
public:
    virtual ~IMessageNotifier() = default;
    // Returns once the user has seen the message.
    virtual void Notify(QWidget* parent, const QString& text) = 0;
    // The message with details the user may open, one line each; a notifier that has no
    // place for details shows the message alone, which stays the same either way.
    virtual void NotifyWithDetails(QWidget* parent, const QString& text,
                                   const QStringList& details) {
        static_cast<void>(details);
        Notify(parent, text);
    }
};

// A modal message box with the warning icon, one OK button and the program's name as caption.
class CMessageBoxNotifier final : public IMessageNotifier {
public:
    void Notify(QWidget* parent, const QString& text) override;
    void NotifyWithDetails(QWidget* parent, const QString& text,
                           const QStringList& details) override;
};
