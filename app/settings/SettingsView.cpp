#include "app/settings/SettingsView.h"

#include "core/lockdock/LockDockMonitor.h"

#include "app/ui/ReadableColors.h"
#include "app/ui/ScrolledAccessibility.h"
#include "app/ui/SettingsStyle.h"
#include "app/appsettings/AppSettings.h"
#include "app/shell/MenuBarManager.h"
#include "app/shell/StartupPresetCoordinator.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::settings {

namespace {

int g_installedKeyMonitors = 0;
constexpr const char* kToolbarName = "SettingsToolbar";

QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// What a screen reader sees of a sidebar row: a button that reads checked when its category is
// shown, and whose press and toggle both do what a click does (Qt's own interface for a checkable
// button offers only a toggle, which would flip the check without changing the page).
class SidebarButtonAccessible final : public QAccessibleWidget {
public:
    explicit SidebarButtonAccessible(SidebarButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = row()->isSelected();
        state.offscreen = !state.invisible && ui::isScrolledOutOfView(widget());
        return state;
    }
    QStringList actionNames() const override
    {
        if (!row()->isEnabled())
            return {};
        return {pressAction(), toggleAction()};
    }
    void doAction(const QString& action) override
    {
        if (!row()->isEnabled())
            return;
        if (action == pressAction() || action == toggleAction())
            row()->animateClick();
        else
            QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    SidebarButton* row() const { return static_cast<SidebarButton*>(widget()); }
};

QAccessibleInterface* sidebarAccessibleFactory(const QString&, QObject* object)
{
    if (auto* button = dynamic_cast<SidebarButton*>(object))
        return new SidebarButtonAccessible(button);
    return nullptr;
}

} // namespace

// The application-wide key monitor of one view.
class SettingsView::KeyMonitor final : public QObject {
public:
    explicit KeyMonitor(SettingsView& view) : view_(view) { qApp->installEventFilter(this); }
    ~KeyMonitor() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override { return view_.handleKey(receiver, event); }

private:
    SettingsView& view_;
};

SidebarButton::SidebarButton(SettingsCategory category, QWidget* parent) : QAbstractButton(parent), category_(category)
{
    // Before anything that may ask for the row's interface: the first one asked for is kept.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sidebarAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setText(qtext(title(category)));
    setAccessibleName(text());
    setAccessibleDescription(qtext(subtitle(category)));
    setToolTip(qtext(subtitle(category)));
    setProperty("symbolName", qtext(settings::icon(category)));
    setFocusPolicy(Qt::StrongFocus);
    // Checked is how accessibility reads the selected row; only the view changes it.
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarButton::nextCheckState() {}

void SidebarButton::setSelected(bool selected)
{
    selected_ = selected;
    setChecked(selected);
    update();
}

QSize SidebarButton::sizeHint() const
{
    QFont font = textFont(TextStyle::body, QFont::Medium);
    return QSize(232, std::max(QFontMetrics(font).height(), 20) + 24);
}

void SidebarButton::paintEvent(QPaintEvent*)
{
    const auto colors = SettingsTheme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(row, 8, 8);
    const QColor accent = SettingsTheme::color(colors.accentColor);
    if (selected_)
        p.fillPath(shape, accent);
    else if (underMouse()) {
        QColor hover = accent;
        hover.setAlphaF(0.08f);
        p.fillPath(shape, hover);
    }
    // White on the accent where it reads; on a light accent (Neon's green) the theme's dark text.
    const QColor onAccent = ui::readableTextOn(accent);
    if (hasFocus()) {
        // The mark stands out from the row's ground by 3:1: inside the fill in its text colour,
        // on the bare sidebar the accent (deepened where the accent is too light).
        const QColor ground = SettingsTheme::color(colors.surfaceColor);
        const qreal inset = selected_ ? 3 : 1;
        QPainterPath ring;
        ring.addRoundedRect(row.adjusted(inset, inset, -inset, -inset), 8 - inset, 8 - inset);
        p.setPen(QPen(selected_ ? onAccent : ui::focusMarkColor(ground), 2));
        p.drawPath(ring);
    }
    const QColor symbolTint = selected_ ? onAccent : accent;
    const QColor titleColor = selected_ ? onAccent : SettingsTheme::color(colors.textColor);
    const int x = 16;
    const QRect symbolFrame(x, (height() - 20) / 2, 20, 20);
    QIcon symbol = symbolIcon(std::string(settings::icon(category_)), symbolTint, 16);
    symbol.paint(&p, symbolFrame.adjusted(2, 2, -2, -2));
    p.setFont(textFont(TextStyle::body, QFont::Medium));
    p.setPen(titleColor);
    p.drawText(titleRect(), Qt::AlignVCenter | Qt::AlignLeft, shownTitle());
}

// Right of the 20-point symbol frame at 16, 12 apart, up to 16 from the right.
QRect SidebarButton::titleRect() const
{
    const int left = 16 + 20 + 12;
    return QRect(left, 0, std::max(0, width() - left - 15), height());
}

QString SidebarButton::shownTitle() const
{
    return QFontMetrics(textFont(TextStyle::body, QFont::Medium)).elidedText(text(), Qt::ElideRight, titleRect().width());
}

void SidebarButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // A cut title shows whole in the tooltip, above what the category holds.
    const QString subtitle = qtext(settings::subtitle(category_));
    setToolTip(shownTitle() == text() ? subtitle : text() + "\n" + subtitle);
}

void SettingsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Full width from 960 points up; narrower windows (down to the minimum) take it from the
    // sidebar first, so each page keeps room for its controls.
    const int sidebar = std::clamp(kSidebarWidth - (960 - width()) / 2, kNarrowSidebarWidth, kSidebarWidth);
    if (sidebar_->width() != sidebar)
        sidebar_->setFixedWidth(sidebar);
}

SettingsView::SettingsView(SettingsPageContext context, SettingsCategory initial, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), selected_(initial)
{
    setObjectName("settings-" + qtext(caseName(initial)));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    sidebar_ = new QScrollArea(this);
    sidebar_->setObjectName("SettingsSidebar");
    sidebar_->setAccessibleName("Settings categories");
    sidebar_->setFixedWidth(kSidebarWidth);
    sidebar_->setWidgetResizable(true);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget;
    rows->setObjectName("SettingsSidebarRows");
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(2);
    for (SettingsCategory category : allSettingsCategories()) {
        auto* button = new SidebarButton(category, rows);
        QObject::connect(button, &QAbstractButton::clicked, this, [this, category] {
            select(category);
            if (SidebarButton* b = this->button(category))
                b->setFocus(Qt::MouseFocusReason);
        });
        // A toggle from outside (an assistive tool acting on the check state) asks for the
        // category as a click does; the view's own changes keep the check equal to the selection.
        QObject::connect(button, &QAbstractButton::toggled, this, [this, button, category](bool checked) {
            if (checked == button->isSelected())
                return;
            button->setSelected(button->isSelected());
            select(category);
        });
        buttons_.push_back(button);
        column->addWidget(button);
    }
    column->addStretch(1);
    sidebar_->setWidget(rows);
    stack->addWidget(sidebar_);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(1);
    stack->addWidget(line);

    pane_ = new QWidget(this);
    pane_->setObjectName("SettingsDetailPane");
    paneLayout_ = new QVBoxLayout(pane_);
    paneLayout_->setContentsMargins(0, 0, 0, 0);
    paneLayout_->setSpacing(0);
    stack->addWidget(pane_, 1);

    SettingsTheme::follow(this, [this, rows, line] {
        const auto colors = SettingsTheme::instance().colors();
        auto paint = [](QWidget* w, const QColor& c) {
            QPalette palette = w->palette();
            palette.setColor(QPalette::Window, c);
            w->setPalette(palette);
            w->setAutoFillBackground(true);
        };
        paint(rows, SettingsTheme::color(colors.surfaceColor));
        paint(sidebar_->viewport(), SettingsTheme::color(colors.surfaceColor));
        paint(pane_, SettingsTheme::color(colors.backgroundColor));
        line->setStyleSheet("background: " + SettingsTheme::color(colors.dividerColor).name(QColor::HexArgb) +
                            "; border: none;");
        for (auto* b : buttons_)
            b->update();
    });
    rebuildPage();
}

SettingsView::~SettingsView()
{
    removeKeyMonitor();
}

int SettingsView::installedKeyMonitors()
{
    return g_installedKeyMonitors;
}

SidebarButton* SettingsView::button(SettingsCategory category) const
{
    for (auto* b : buttons_)
        if (b->category() == category)
            return b;
    return nullptr;
}

void SettingsView::select(SettingsCategory category)
{
    if (category == selected_ && page_)
        return;
    selected_ = category;
    setObjectName("settings-" + qtext(caseName(category)));
    rebuildPage();
    scrollSelectedIntoView();
}

void SettingsView::rebuildPage()
{
    for (auto* b : buttons_)
        b->setSelected(b->category() == selected_);
    // The page's identity is the category: the old one goes with all its state.
    if (page_) {
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    QWidget* page = SettingsPageRegistry::shared().makePage(selected_, context_);
    page->setParent(pane_);
    page->setObjectName("SettingsPage-" + qtext(caseName(selected_)));
    paneLayout_->addWidget(page);
    page_ = page;
    page->show();
}

void SettingsView::scrollSelectedIntoView()
{
    if (SidebarButton* b = button(selected_))
        sidebar_->ensureWidgetVisible(b, 0, 0);
}

bool SettingsView::focusTakesArrows(const QWidget* focus)
{
    return focus &&
           (focus->inherits("QLineEdit") || focus->inherits("QTextEdit") || focus->inherits("QPlainTextEdit") ||
            focus->inherits("QAbstractSlider") || focus->inherits("QComboBox") ||
            focus->inherits("QAbstractItemView"));
}

bool SettingsView::handleKey(QObject* receiver, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // Key events reach the window's QWindow first: decide at the widget they are for.
    auto* target = qobject_cast<QWidget*>(receiver);
    if (!target)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    SidebarKeyPress press;
    press.inSettingsWindow = target->window() == window() && window()->isVisible();
    press.commandLikeModifier =
        key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    press.focusTakesArrows = focusTakesArrows(QApplication::focusWidget());
    if (key->key() == Qt::Key_Up)
        press.arrow = ArrowKey::up;
    else if (key->key() == Qt::Key_Down)
        press.arrow = ArrowKey::down;
    auto next = sidebarNavigation(selected_, press);
    if (!next)
        return false;
    select(*next);
    if (SidebarButton* b = button(*next))
        b->setFocus(Qt::TabFocusReason);
    return true;
}

void SettingsView::installKeyMonitor()
{
    if (keyMonitor_)
        return;
    keyMonitor_ = new KeyMonitor(*this);
    ++g_installedKeyMonitors;
}

void SettingsView::removeKeyMonitor()
{
    if (!keyMonitor_)
        return;
    delete keyMonitor_;
    keyMonitor_ = nullptr;
    --g_installedKeyMonitors;
}

bool SettingsView::focusKeepsReturn(const QWidget* focus)
{
    if (QApplication::activePopupWidget())
        return true;
    return focus &&
           (focus->inherits("QComboBox") || focus->inherits("QLineEdit") || focus->inherits("QTextEdit") ||
            focus->inherits("QPlainTextEdit") || focus->inherits("QAbstractSpinBox") ||
            focus->inherits("QKeySequenceEdit") || focus->inherits("QAbstractItemView"));
}

// Return belongs to "Done" only while no popup or editor has the keyboard (Escape only while no
// popup has it): a focused drop-down
// (open or not), a text field or a list confirms with it instead of closing the window. Accepting
// the shortcut-override event hands the key to the focused control.
class SettingsView::ReturnKeeper final : public QObject {
public:
    ReturnKeeper(QWidget* window, QObject* parent) : QObject(parent), window_(window) { qApp->installEventFilter(this); }
    ~ReturnKeeper() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // An open drop-down list is a window of its own: Return is its choice, Escape closes it
        // and leaves the window open.
        const bool popup = QApplication::activePopupWidget() != nullptr;
        if (key->key() == Qt::Key_Escape && popup) {
            event->accept();
            return false;
        }
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        auto* target = qobject_cast<QWidget*>(receiver);
        if (!target)
            return false;
        if (!popup && (target->window() != window_ || !focusKeepsReturn(QApplication::focusWidget())))
            return false;
        // Accepted, yet passed on: an open list makes its choice on this very event.
        event->accept();
        return false;
    }

private:
    QPointer<QWidget> window_;
};

void SettingsView::installDoneButton()
{
    auto* main = qobject_cast<QMainWindow*>(window());
    if (!main || main->findChild<QToolBar*>(kToolbarName))
        return;
    auto* toolbar = new QToolBar(main);
    toolbar->setObjectName(kToolbarName);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    // The default action: Return anywhere in the window, unless a popup or an editor keeps it;
    // Escape closes the window too (Ctrl+W does, as in every window).
    auto* done = new QAction("Done", toolbar);
    done->setObjectName("SettingsDoneAction");
    done->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_Escape)});
    done->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(done, &QAction::triggered, main, [main] { main->close(); });
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolbar->addAction(done);
    main->addAction(done);
    if (QWidget* button = toolbar->widgetForAction(done)) {
        button->setObjectName("SettingsDoneButton");
        button->setAccessibleName("Done");
        // A stop of Tab, so a keyboard user reaches it as any other button.
        button->setFocusPolicy(Qt::StrongFocus);
    }
    main->addToolBar(Qt::TopToolBarArea, toolbar);
    new ReturnKeeper(main, toolbar);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    installDoneButton();
    installKeyMonitor();
    QPointer<SettingsView> guard(this);
    QTimer::singleShot(0, this, [guard] {
        if (!guard)
            return;
        if (SidebarButton* b = guard->button(guard->selected_))
            b->setFocus(Qt::OtherFocusReason);
        guard->scrollSelectedIntoView();
    });
}

void SettingsView::hideEvent(QHideEvent* event)
{
    removeKeyMonitor();
    QWidget::hideEvent(event);
}

QWidget* makeSettingsView(platform::ManagedObjectContext& context, const std::string& categoryIdentifier)
{
    SettingsPageContext pageContext;
    pageContext.settings = &AppSettings::shared();
    pageContext.context = &context;
    pageContext.coordinator = &StartupPresetCoordinator::shared();
    pageContext.refreshMenuBar = [] { MenuBarManager::shared().refreshMenuBar(); };
    pageContext.lockDockMonitor = [] { return &LockDockMonitor::shared(); };
    return new SettingsView(std::move(pageContext),
                            categoryFromIdentifier(categoryIdentifier).value_or(SettingsCategory::general));
}

} // namespace tarnwick::settings
