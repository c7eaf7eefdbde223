#pragma once
// Qt's own widget kinds under classes of their own: the app answers for Qt's classes themselves
// only, so Qt's factory makes these their interfaces, as it would for widgets of Qt's classes.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

namespace tarnwick::testing {

class QtPushButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};
class QtCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
};
class QtRadioButton : public QRadioButton {
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;
};
class QtToolButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;
};
class QtLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};
class QtLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
};
class QtPlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
};
class QtSlider : public QSlider {
    Q_OBJECT
public:
    using QSlider::QSlider;
};
class QtWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
class QtFrame : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

} // namespace tarnwick::testing
