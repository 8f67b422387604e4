#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>

// Answers the next modal window that opens: polls for it, hands it to
// inspect (which may look at it while it is shown) and then closes it the
// way a user would. Tests call this before the action that opens the window.
class ModalAnswerer : public QObject {
public:
    using Inspect = std::function<void(QWidget* modal)>;

    explicit ModalAnswerer(Inspect inspect = {}) : m_inspect(std::move(inspect)) {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::Poll);
        m_timer.start();
    }

    bool answered() const { return m_count > 0; }
    int count() const { return m_count; }
    // Text of the last message box answered, and its window title.
    const QString& text() const { return m_text; }
    const QString& title() const { return m_title; }
    QString className() const { return m_className; }
    // Answers nothing more.
    void stop() { m_timer.stop(); }
    // Keeps answering windows after the first one.
    void setRepeat(bool repeat) { m_repeat = repeat; }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        ++m_count;
        m_className = QString::fromLatin1(modal->metaObject()->className());
        m_title = modal->windowTitle();
        QPointer<QWidget> guard(modal);
        if (m_inspect) m_inspect(modal);
        if (!guard || !guard->isVisible()) {
            if (!m_repeat) m_timer.stop();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_text = box->text();
            box->button(QMessageBox::Ok)->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->accept();
        }
        if (!m_repeat) m_timer.stop();
    }

    Inspect m_inspect;
    QTimer m_timer;
    int m_count = 0;
    bool m_repeat = false;
    QString m_text, m_title, m_className;
};
