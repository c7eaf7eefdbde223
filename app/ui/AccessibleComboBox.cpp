/*
 * Replaces Qt's accessibility interface for drop-downs with one that reports the label as the name
 * and the current choice as the value. nameDropDownsByLabel() registers a factory with Qt, which
 * calls it when an interface is wanted for an object; the interface then reads the live QComboBox
 * on each query and keeps no copy of its state.
 */
#include "app/ui/AccessibleComboBox.h"

#include "app/ui/ScrolledAccessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace tarnwick::ui {

namespace {

// QAccessibleWidget is its own action interface: the overrides below are the drop-down's actions.
class AccessibleDropDown final : public QAccessibleWidget {
public:
    explicit AccessibleDropDown(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            // With the accessible name "Theme" and the choice "Light", Name gives "Theme" and
            // Value "Light"; without an accessible name both give "Light".
            const QString label = box()->accessibleName();
            return label.isEmpty() ? value() : label;
        }
        case QAccessible::Value:
            return value();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view() && box()->view()->isVisible();
        // Kept the exact opposite of expanded, so a client never sees both or neither.
        s.collapsed = !s.expanded;
        s.editable = box()->isEditable();
        // Only a drop-down that is not already invisible is reported as scrolled away.
        s.offscreen = !s.invisible && isScrolledOutOfView(widget());
        return s;
    }

    // The list of choices, as Qt's own drop-down exposes it.
    int childCount() const override { return box()->view() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        if (index != 0 || !box()->view())
            return nullptr;
        return QAccessible::queryAccessibleInterface(box()->view());
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compared by the underlying object rather than by interface pointer; anything but the
        // box's own view gives -1.
        return child && box()->view() && child->object() == box()->view() ? 0 : -1;
    }

    // Both names do the same in doAction(), so a client may use either one.
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    QString localizedActionDescription(const QString& name) const override
    {
        if (name == showMenuAction() || name == pressAction())
            return QStringLiteral("Open the list of choices");
        return {};
    }
    void doAction(const QString& name) override
    {
        // showPopup() is called from code here, so the disabled state has to be checked first.
        if (!box()->isEnabled())
            return;
        if (name == showMenuAction() || name == pressAction()) {
            // The action toggles: a second one closes the list that the first one opened.
            if (box()->view() && box()->view()->isVisible())
                box()->hidePopup();
            else
                box()->showPopup();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The cast holds because the constructor accepts nothing but a QComboBox.
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    // An editable box reports what its line edit holds, which need not be one of the choices.
    QString value() const { return box()->isEditable() && box()->lineEdit() ? box()->lineEdit()->text() : box()->currentText(); }
};

QAccessibleInterface* dropDownAccessible(const QString& className, QObject* object)
{
    // Asked once per class up the hierarchy: answering at QComboBox covers subclasses without
    // a meta-object of their own; those with one are answered when the walk reaches QComboBox.
    if (className != QLatin1String("QComboBox"))
        return nullptr;
    // Qt takes ownership of the returned interface; null leaves the object to other factories and
    // Qt's own interfaces.
    if (auto* box = qobject_cast<QComboBox*>(object))
        return new AccessibleDropDown(box);
    return nullptr;
}

} // namespace

void nameDropDownsByLabel()
{
    // ProfileMenu calls this from its constructor, so the static initialiser limits the
    // installation to the first call.
    static const bool installed = [] {
        QAccessible::installFactory(dropDownAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace tarnwick::ui
