#pragma once

#include "UiPrompt.h"

class QWidget;

// Shows message boxes with QMessageBox, owned by an optional parent window.
class QtUiPrompt : public UiPrompt {
public:
    explicit QtUiPrompt(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    Answer ask(const QString& text, const QString& caption, Buttons buttons, Icon icon,
               DefaultButton defaultButton) override;

private:
    QWidget* m_parent;
};
