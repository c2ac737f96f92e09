#pragma once
// Answers the modal boxes and dialogs a window opens while a test drives it, as a user would:
// each box is recorded (its class, title, text and icon) when it is shown, and then answered
// by a handler or, without one, by Escape, so the window's own code returns from its exec().
// No timers: the answer is posted from the show event of the box itself.

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <vector>

namespace test_ui {

struct ShownModal {
    QString className;
    QString title;
    QString text;  // a message box's text; empty for other dialogs
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalAnswer : public QObject {
public:
    // `answer` gets each modal dialog once it is shown and ends it (accept, reject, a click);
    // when it is empty, or returns without ending it, the dialog is rejected.
    using Handler = std::function<void(QDialog*)>;

    explicit ModalAnswer(Handler answer = {}) : m_answer(std::move(answer)) {
        qApp->installEventFilter(this);
    }
    ~ModalAnswer() override { qApp->removeEventFilter(this); }

    void SetHandler(Handler answer) { m_answer = std::move(answer); }
    const std::vector<ShownModal>& Shown() const { return m_shown; }
    void Clear() { m_shown.clear(); }
    // Texts of the message boxes shown, in order.
    QStringList Texts() const {
        QStringList texts;
        for (const auto& s : m_shown)
            if (!s.text.isEmpty()) texts << s.text;
        return texts;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // The receiver first: events for other objects (the message target's wake-ups from
        // worker threads among them) are not this filter's to read.
        auto* dialog = qobject_cast<QDialog*>(object);
        if (!dialog || event->type() != QEvent::Show) return false;
        if (!dialog->isModal() || dialog->property("kivAnswered").toBool()) return false;
        dialog->setProperty("kivAnswered", true);
        ShownModal shown{QString::fromLatin1(dialog->metaObject()->className()), dialog->windowTitle(), {}, {}};
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            shown.text = box->text();
            shown.icon = box->icon();
        }
        m_shown.push_back(shown);
        QPointer<QDialog> guard(dialog);
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                if (!guard) return;
                if (m_answer) m_answer(guard.data());
                if (guard && guard->isVisible()) guard->reject();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    Handler m_answer;
    std::vector<ShownModal> m_shown;
};

}  // namespace test_ui
