/*
 * Shows whether the command line tool and its shell aliases are installed, and runs the actions
 * that change this. Buttons call the page's methods, which pass installer work to the
 * environment's background runner through offMain; the result comes back over the queue and is
 * dropped if the page is gone. Results are stored in the page's status fields, and render() pushes
 * these into the summary and the alias rows, which keep no status of their own beyond what they
 * display. Status is read again whenever the page is shown and after an install, an uninstall or a
 * successful alias change. Errors and successes appear in window-modal boxes that don't block the
 * caller.
 */
#include "app/integrations/CLIIntegrationContent.h"

#include "app/integrations/IntegrationViewsSupport.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsStyle.h"
#include "platform/dispatch/MainQueue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::integrations {

using namespace settings;

namespace {

// A heading: the symbol in the accent colour and the title in headline style.
QWidget* heading(const std::string& symbol, const QString& title, QWidget* parent)
{
    // The row keeps its symbol in step with the theme through the callback given to
    // SettingsTheme::follow, while the title takes its font once.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* icon = symbolLabel(symbol, 14, row);
    // The callback holds a guarded pointer, so a theme change after the label's deletion does
    // nothing.
    QPointer<QLabel> guard(icon);
    SettingsTheme::follow(icon, [guard, symbol] {
        if (guard)
            setSymbol(guard, symbol, SettingsTheme::color(SettingsTheme::instance().colors().accentColor), 14);
    });
    auto* text = textLabel(title, row);
    text->setFont(textFont(TextStyle::headline));
    line->addWidget(icon);
    line->addWidget(text);
    line->addStretch(1);
    return row;
}

// Makes a wrapping label in the secondary text colour that follows the theme. Its accessible name
// is a copy of the text, so callers that replace the text must set the name again, as codeText
// does.
QLabel* secondary(const QString& text, QWidget* parent, TextStyle style = TextStyle::callout)
{
    auto* label = wrappingLabel(text, parent);
    label->setAccessibleName(label->text());
    label->setFont(textFont(style));
    followTextColor(label, &ThemeColors::secondaryTextColor);
    return label;
}

// Fixed texts with words in code style.
QLabel* codeText(const QString& html, const QString& plain, QWidget* parent)
{
    // The label starts with the plain wording and then gets the markup, and the plain wording
    // stays as the accessible name so that a screen reader doesn't meet tags. Both arguments must
    // say the same thing. Since the text is read as rich text, only fixed strings belong here, not
    // paths or messages.
    auto* label = secondary(plain, parent);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setAccessibleName(plain);
    return label;
}

// Returns a frame that already has a vertical layout. Callers add their content through layout(),
// and one casts it to QVBoxLayout, so the layout type must stay as it is.
QFrame* card(QWidget* parent, double opacity = 1.0, bool outlined = false)
{
    auto* frame = new QFrame(parent);
    followSurface(frame, &ThemeColors::surfaceColor, 10, opacity, outlined);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    return frame;
}

// Makes an empty monospaced box for a command, selectable with the mouse; ShellAliasRow::setValues
// fills in the text.
QLabel* commandBox(QWidget* parent, bool elideMiddle)
{
    auto* label = settings::plainLabel(QString(), parent);
    label->setFont(textFont(TextStyle::caption, QFont::Normal, true));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setProperty("elideMiddle", elideMiddle);
    // Lets the layout shrink the box below the width of its text, so a long command can't force
    // the row wider.
    label->setMinimumWidth(1);
    // The label's address makes the object name unique among living labels, so the style sheet's #
    // selector matches this box alone.
    label->setObjectName(QString("commandBox%1").arg(reinterpret_cast<quintptr>(label)));
    QPointer<QLabel> guard(label);
    SettingsTheme::follow(label, [guard] {
        if (!guard)
            return;
        // Colours are written with their alpha (HexArgb), so translucent theme colours keep their
        // transparency in the style sheet.
        const auto colors = SettingsTheme::instance().colors();
        guard->setStyleSheet(QString("#%1 { background: %2; color: %3; border-radius: 6px; padding: 6px; }")
                                 .arg(guard->objectName(), SettingsTheme::color(colors.backgroundColor).name(QColor::HexArgb),
                                      SettingsTheme::color(colors.textColor).name(QColor::HexArgb)));
    });
    return label;
}

} // namespace

// ---- CLIInstallSummary ------------------------------------------------------------------------------

CLIInstallSummary::CLIInstallSummary(std::function<void()> installAction, std::function<void()> reinstallAction,
                                     std::function<void()> uninstallAction, QWidget* parent)
    : QFrame(parent),
      install_(std::move(installAction)),
      reinstall_(std::move(reinstallAction)),
      uninstall_(std::move(uninstallAction))
{
    // Lays out the fixed parts only; what the dot, texts, button and progress bar show comes from
    // setState.
    followSurface(this, &ThemeColors::surfaceColor, 10);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addWidget(heading("link", "tarnwick Command", this));
    column->addWidget(codeText("Install the <code>tarnwick</code> command in <code>/usr/local/bin</code> so it's "
                               "available from Terminal.",
                               "Install the tarnwick command in /usr/local/bin so it's available from Terminal.", this));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    dot_ = statusDot(this);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    status_ = textLabel({}, this);
    status_->setFont(textFont(TextStyle::body, QFont::Medium));
    detail_ = textLabel({}, this);
    detail_->setWordWrap(true);
    texts->addWidget(status_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    progress_ = new QProgressBar(this);
    // An empty range makes Qt show a busy indicator, as the installer reports no percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    row->addWidget(progress_);
    button_ = new QPushButton(this);
    followSymbol(button_, 12);
    // One button serves three actions. The click looks up action_ as it stands at that moment, so
    // setState can change the button's meaning without reconnecting it. A missing callback is
    // ignored.
    QObject::connect(button_, &QPushButton::clicked, this, [this] {
        switch (action_) {
        case SummaryAction::install: if (install_) install_(); break;
        case SummaryAction::reinstall: if (reinstall_) reinstall_(); break;
        case SummaryAction::uninstall: if (uninstall_) uninstall_(); break;
        }
    });
    row->addWidget(button_);
    column->addLayout(row);
    // Gives the button its text and action before the first real status arrives.
    setState(InstallationStatus::notInstalled(), false);
}

// Shows a status. cliSummaryChoice makes all the decisions, and this method only copies them to
// the widgets, so new wording or rules for the button belong there.
void CLIInstallSummary::setState(const InstallationStatus& status, bool isInstalling)
{
    const CLISummaryChoice c = cliSummaryChoice(status, isInstalling);
    action_ = c.action;
    showStatusDot(dot_, c.dot);
    status_->setText(QString::fromStdString(c.statusText));
    status_->setAccessibleName(status_->text());
    // Without a second line the label is hidden and also emptied, so no older text stays behind in
    // it or in its accessible name.
    detail_->setVisible(c.secondLine.has_value());
    detail_->setText(QString::fromStdString(c.secondLine.value_or("")));
    detail_->setAccessibleName(detail_->text());
    // The font must be set before the colour below, because the contrast wanted for a warning is
    // worked out from the label's font.
    detail_->setFont(textFont(TextStyle::caption, QFont::Normal, c.secondLineMonospaced));
    if (c.secondLineWarns)
        detail_->setStyleSheet(colorStyle(readableOnPage(warningColour(), ui::drawnTextContrast(detail_->font()))));
    else
        detail_->setStyleSheet(colorStyle(SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor)));
    button_->setText(QString::fromStdString(c.buttonText));
    button_->setAccessibleName(button_->text());
    // During progress the symbol name is empty, so the button has no icon beside the busy
    // indicator. refreshSymbol has to follow the property change for the button to show it.
    button_->setProperty("symbolName", c.showsProgress ? QString() : QString::fromStdString(c.buttonSymbol));
    refreshSymbol(button_);
    button_->setDefault(c.prominent);
    button_->setEnabled(c.enabled);
    progress_->setVisible(c.showsProgress);
}

// ---- ShellAliasRow --------------------------------------------------------------------------------

ShellAliasRow::ShellAliasRow(ShellType shell, const IntegrationsEnvironment& environment, std::function<void()> onInstall,
                             std::function<void()> onRemove, QWidget* parent)
    : QFrame(parent),
      shell_(shell),
      copiedAlias_(*environment.queue, environment.pasteboard, [this] { showMarks(); }),
      copiedReload_(*environment.queue, environment.pasteboard, [this] { showMarks(); })
{
    // Builds a header line with the shell's name, status and buttons, and below it a details part
    // that starts collapsed. The status and commands stay blank until setValues is called. The
    // environment's queue is dereferenced for the two copy helpers, so it must not be null.
    followSurface(this, &ThemeColors::surfaceColor, 8);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);

    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    auto* icon = symbolLabel(shell.iconName(), 14, this);
    SettingsTheme::follow(icon, [icon, shell] {
        setSymbol(icon, shell.iconName(), SettingsTheme::color(SettingsTheme::instance().colors().accentColor), 14);
    });
    line->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = textLabel(QString::fromStdString(shell.rawValue()), this);
    name->setFont(textFont(TextStyle::body, QFont::Medium));
    auto* file = textLabel(QString::fromStdString(shell.configFilePath().filename().string()), this);
    file->setFont(textFont(TextStyle::caption));
    followTextColor(file, &ThemeColors::secondaryTextColor);
    names->addWidget(name);
    names->addWidget(file);
    line->addLayout(names);
    line->addStretch(1);
    dot_ = statusDot(this);
    line->addWidget(dot_, 0, Qt::AlignVCenter);
    statusText_ = textLabel({}, this);
    statusText_->setFont(textFont(TextStyle::caption));
    followTextColor(statusText_, &ThemeColors::secondaryTextColor);
    line->addWidget(statusText_);
    add_ = symbolButton("", "Add", true, this);
    // Add and remove only call back to the page; the row changes its status when the page calls
    // setValues again.
    QObject::connect(add_, &QPushButton::clicked, this, [onInstall = std::move(onInstall)] {
        if (onInstall)
            onInstall();
    });
    line->addWidget(add_);
    remove_ = iconButton("trash", "Remove alias", this);
    QObject::connect(remove_, &QPushButton::clicked, this, [onRemove = std::move(onRemove)] {
        if (onRemove)
            onRemove();
    });
    line->addWidget(remove_);
    chevron_ = iconButton("chevron.down", "Show alias commands", this);
    chevron_->setFlat(true);
    // Flips the current state, so the chevron both opens and closes the details.
    QObject::connect(chevron_, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });
    line->addWidget(chevron_);
    column->addLayout(line);

    details_ = new QWidget(this);
    auto* detailColumn = new QVBoxLayout(details_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(6);
    detailColumn->addWidget(divider(details_));
    detailColumn->addWidget(secondary("Alias command:", details_, TextStyle::caption));
    auto* aliasLine = new QHBoxLayout;
    aliasText_ = commandBox(details_, true);
    copyAlias_ = iconButton("doc.on.doc", "Copy alias command", details_);
    // Copies the member as it is at the time of the click, so the clipboard gets the latest full
    // command and not the shortened text in the box.
    QObject::connect(copyAlias_, &QPushButton::clicked, this, [this] { copiedAlias_.copy(aliasCommand_); });
    aliasLine->addWidget(aliasText_, 1);
    aliasLine->addWidget(copyAlias_);
    detailColumn->addLayout(aliasLine);
    detailColumn->addWidget(secondary("After adding, reload with:", details_, TextStyle::caption));
    auto* reloadLine = new QHBoxLayout;
    reloadText_ = commandBox(details_, false);
    copyReload_ = iconButton("doc.on.doc", "Copy reload command", details_);
    QObject::connect(copyReload_, &QPushButton::clicked, this, [this] { copiedReload_.copy(reloadCommand_); });
    reloadLine->addWidget(reloadText_, 1);
    reloadLine->addWidget(copyReload_);
    detailColumn->addLayout(reloadLine);
    column->addWidget(details_);
    details_->setVisible(false);
    // Needs both copy buttons, which exist only from here on.
    showMarks();
    // Every shell's row has these buttons: a screen reader hears which shell each one is for.
    const QString shellName = QString::fromStdString(shell.rawValue());
    // The loop below appends to the names already set, so this one has to come first: "Add alias"
    // becomes "Add alias for" and the shell's name.
    add_->setAccessibleName("Add alias");
    for (QPushButton* button : {add_, remove_, chevron_, copyAlias_, copyReload_})
        button->setAccessibleName(button->accessibleName() + " for " + shellName);
}

// Takes over a new status and both commands. It can be called any number of times and leaves the
// expanded state alone.
void ShellAliasRow::setValues(AliasStatus status, const std::string& aliasCommand, const std::string& reloadCommand)
{
    const AliasRowChoice c = aliasRowChoice(status);
    showStatusDot(dot_, c.dot);
    statusText_->setText(QString::fromStdString(c.statusText));
    statusText_->setAccessibleName(statusText_->text());
    add_->setVisible(c.addButton);
    remove_->setVisible(c.removeButton);
    // The full commands are kept for the copy buttons, apart from what the boxes display.
    aliasCommand_ = aliasCommand;
    reloadCommand_ = reloadCommand;
    const QString alias = QString::fromStdString(aliasCommand);
    aliasText_->setToolTip(alias);
    aliasText_->setAccessibleName(alias);
    // The alias is cut in the middle to fit 360 pixels in the box's font, which keeps its start
    // and end readable. The tooltip and accessible name above hold it in full. The width is fixed,
    // so the text isn't cut again when the row is resized.
    aliasText_->setText(aliasText_->fontMetrics().elidedText(alias, Qt::ElideMiddle, 360));
    reloadText_->setText(QString::fromStdString(reloadCommand));
    reloadText_->setAccessibleName(reloadText_->text());
}

// Shows or hides the details and turns the chevron to match. The property only names the symbol;
// refreshSymbol applies it.
void ShellAliasRow::setExpanded(bool expanded)
{
    expanded_ = expanded;
    details_->setVisible(expanded);
    chevron_->setProperty("symbolName", expanded ? "chevron.up" : "chevron.down");
    refreshSymbol(chevron_);
}

// Called by both copy helpers when their state changes. It redraws both buttons from isCopied(),
// so it needn't know which helper called.
void ShellAliasRow::showMarks()
{
    showCopyState(copyAlias_, copiedAlias_.isCopied(), false);
    showCopyState(copyReload_, copiedReload_.isCopied(), false);
}

// ---- CLICommandExample ----------------------------------------------------------------------------

CLICommandExample::CLICommandExample(const std::string& command, const QString& description,
                                     const IntegrationsEnvironment& environment, QWidget* parent)
    : QFrame(parent), command_(command), copied_(*environment.queue, environment.pasteboard, [this] {
          // The callback uses copy_, which the constructor body creates later, so it may run only
          // after construction.
          showCopyState(copy_, copied_.isCopied(), false);
      })
{
    // Shows one command with its description and a copy button. The command is fixed for the life
    // of the widget.
    followSurface(this, &ThemeColors::surfaceColor, 8);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(10, 8, 10, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* commandLabel = textLabel(QString::fromStdString(command), this);
    commandLabel->setFont(textFont(TextStyle::callout, QFont::Normal, true));
    commandLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long tool path must not widen the whole settings page; the full text stays in the tooltip.
    commandLabel->setMinimumWidth(1);
    commandLabel->setToolTip(QString::fromStdString(command));
    followTextColor(commandLabel, &ThemeColors::textColor);
    auto* descriptionLabel = textLabel(description, this);
    descriptionLabel->setFont(textFont(TextStyle::caption));
    followTextColor(descriptionLabel, &ThemeColors::secondaryTextColor);
    texts->addWidget(commandLabel);
    texts->addWidget(descriptionLabel);
    line->addLayout(texts, 1);
    copy_ = iconButton("doc.on.doc", "Copy command", this);
    // Named after its command: the page lists several.
    copy_->setAccessibleName("Copy command " + QString::fromStdString(command));
    copy_->setFlat(true);
    // The copy comes from command_ and not from the label, so a selection in the label makes no
    // difference to it.
    QObject::connect(copy_, &QPushButton::clicked, this, [this] { copied_.copy(command_); });
    line->addWidget(copy_);
    showCopyState(copy_, false, false);
}

// ---- CLIIntegrationContent --------------------------------------------------------------------------

CLIIntegrationContent::CLIIntegrationContent(const IntegrationsEnvironment& environment, QWidget* parent)
    : QWidget(parent), env_(environment.resolved())
{
    // Child widgets are given env_, the resolved environment, and not the one passed in. The page
    // is built once here; later changes go through render().
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    summary_ = new CLIInstallSummary([this] { installCommand(); }, [this] { reinstallCommand(); },
                                     [this] { uninstallCommand(); }, this);
    // The summary's callbacks capture the page, which is also its parent, so the summary doesn't
    // outlive it in normal ownership.
    column->addWidget(summary_);

    auto* quick = card(this);
    quick->layout()->addWidget(heading("terminal", "Quick Commands", quick));
    const std::pair<const char*, const char*> quickCommands[] = {
        {"tarnwick list", "List all available presets"},
        {R"(tarnwick apply --name "Work")", "Apply a preset by name"},
        {"tarnwick get-apps", "Show current dock apps"},
    };
    // The list holds string literals, so the pointers stay valid; each example makes its own copy
    // of the command.
    for (const auto& [command, description] : quickCommands) {
        auto* example = new CLICommandExample(command, description, env_, quick);
        examples_.push_back(example);
        quick->layout()->addWidget(example);
    }
    column->addWidget(quick);

    auto* more = card(this, 0.7, true);
    // The cast relies on card() having installed a QVBoxLayout.
    auto* moreColumn = static_cast<QVBoxLayout*>(more->layout());
    moreColumn->addWidget(heading("slider.horizontal.3", "More Options", more));
    moreColumn->addWidget(secondary("Aliases, full-path usage, and extra command examples.", more));
    moreColumn->addWidget(divider(more));
    moreColumn->addWidget(heading("terminal", "Shell Aliases", more));
    moreColumn->addWidget(codeText("Add a <code>tarnwick</code> alias to your shell config if you don't want to install "
                                   "a binary in <code>/usr/local/bin</code>.",
                                   "Add a tarnwick alias to your shell config if you don't want to install a binary in "
                                   "/usr/local/bin.",
                                   more));
    // One row per shell, in the order of allCases(). Each callback keeps its own copy of the
    // shell, and rows_ lets render() find the rows again.
    for (ShellType shell : ShellType::allCases()) {
        auto* row = new ShellAliasRow(shell, env_, [this, shell] { addShellAlias(shell); },
                                      [this, shell] { removeShellAlias(shell); }, more);
        rows_.push_back(row);
        moreColumn->addWidget(row);
    }
    moreColumn->addWidget(divider(more));
    moreColumn->addWidget(heading("doc.text", "Run Without Installing", more));
    moreColumn->addWidget(secondary("Run the CLI directly from its full path without installing anything.", more));
    // The tool's path is read once, when the page is built.
    auto* full = new CLICommandExample(env_.installer->cliBinaryPath(), "Full path to the Tarnwick CLI", env_, more);
    examples_.push_back(full);
    moreColumn->addWidget(full);
    moreColumn->addWidget(divider(more));
    moreColumn->addWidget(heading("text.book.closed", "More Examples", more));
    auto* byId = new CLICommandExample("tarnwick apply --id 1", "Apply a preset by ID", env_, more);
    examples_.push_back(byId);
    moreColumn->addWidget(byId);
    column->addWidget(more);
    column->addStretch(1);
    // Nothing has been read yet, so the aliases show as not installed until the first refresh.
    render();
}

// Reads the status on every show, so changes made outside the page, such as in a terminal, appear
// when the user comes back to it.
void CLIIntegrationContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshStatus();
}

// Empty means that no status has been read for this shell yet, which differs from a known
// notInstalled; render() shows both alike.
std::optional<AliasStatus> CLIIntegrationContent::aliasStatus(ShellType shell) const
{
    auto it = shellAliasStatuses_.find(shell.value());
    if (it == shellAliasStatuses_.end())
        return std::nullopt;
    return it->second;
}

// Runs work through env_.background, then posts done to the queue with the result. Work must not
// touch the page or its widgets, as it gets no guard against their deletion; everything that does
// belongs in done. R has to be copyable, because the posted closure passes it on by copy.
template<class R>
void CLIIntegrationContent::offMain(std::function<R()> work, std::function<void(CLIIntegrationContent&, R)> done)
{
    QPointer<CLIIntegrationContent> guard(this);
    // The queue pointer is copied out so that the background job needn't reach through the page,
    // which may be gone by then. The queue itself must outlive the job.
    platform::MainQueue* queue = env_.queue;
    env_.background([guard, queue, work = std::move(work), done = std::move(done)] {
        R result = work();
        queue->post([guard, done, result = std::move(result)] {
            // The page is checked here, on the queue, just before use. If it was deleted meanwhile
            // the work has still been done, and only its result is dropped.
            if (guard)
                done(*guard, result);
        });
    });
}

// Uses only the installer it is given and no page state, so it can run inside a background job. It
// reads the command's status and one alias status for each shell.
CLIIntegrationContent::Snapshot CLIIntegrationContent::readStatus(const CLIInstaller& installer)
{
    Snapshot snapshot;
    snapshot.status = installer.checkInstallationStatus();
    for (ShellType shell : ShellType::allCases())
        snapshot.aliases[shell.value()] = installer.checkAliasStatus(shell);
    return snapshot;
}

// Replaces both stored statuses as a whole and redraws, so a snapshot must cover every shell: one
// left out would show as not installed.
void CLIIntegrationContent::apply(const Snapshot& snapshot)
{
    installationStatus_ = snapshot.status;
    shellAliasStatuses_ = snapshot.aliases;
    render();
}

void CLIIntegrationContent::refreshStatus()
{
    // The job captures the installer pointer and not the page, so it doesn't depend on the page's
    // lifetime.
    const CLIInstaller* installer = env_.installer;
    offMain<Snapshot>([installer] { return readStatus(*installer); },
                      [](CLIIntegrationContent& self, Snapshot s) { self.apply(s); });
}

void CLIIntegrationContent::installCommand()
{
    // Set and drawn before the job starts, so the summary shows the installation as running while
    // the page waits for handleInstallResult.
    isInstalling_ = true;
    render();
    const CLIInstaller* installer = env_.installer;
    offMain<InstallationResult>([installer] { return installer->installWithAdmin(); },
                                [](CLIIntegrationContent& self, InstallationResult r) { self.handleInstallResult(r); });
}

// Ends the running state that installCommand began, whether or not it succeeded.
void CLIIntegrationContent::handleInstallResult(const InstallationResult& result)
{
    isInstalling_ = false;
    // The alert opens without waiting for an answer, so the redraw and the refresh below happen
    // while it is on screen.
    if (auto error = installResultError(result))
        presentError(*error);
    render();
    // The result itself doesn't change installationStatus_; the new status is read from the
    // installer.
    refreshStatus();
}

// Uninstalls first and starts the install only when that job has reported back, so the two don't
// overlap. The uninstall's result is ignored, and the install's outcome is the one the user is
// told about.
void CLIIntegrationContent::reinstallCommand()
{
    const CLIInstaller* installer = env_.installer;
    offMain<bool>([installer] { return installer->uninstall(); },
                  [](CLIIntegrationContent& self, bool) { self.installCommand(); });
}

void CLIIntegrationContent::uninstallCommand()
{
    const CLIInstaller* installer = env_.installer;
    // Uninstall and status read share one job, so the snapshot is taken after the removal. No
    // message is shown: the result is dropped, and the status read afterwards tells what is really
    // there.
    offMain<Snapshot>(
        [installer] {
            (void)installer->uninstall();
            return readStatus(*installer);
        },
        [](CLIIntegrationContent& self, Snapshot s) { self.apply(s); });
}


// The job returns a pair with exactly one half set: an error text, or a snapshot read after the
// alias was written. The installer's work and the status read thus stay in the background, and
// only the outcome reaches the page.
void CLIIntegrationContent::addShellAlias(ShellType shell)
{
    const CLIInstaller* installer = env_.installer;
    offMain<std::pair<std::optional<std::string>, std::optional<Snapshot>>>(
        [installer, shell] {
            auto done = installer->installAlias(shell);
            if (!done)
                return std::make_pair(std::optional<std::string>(done.error()), std::optional<Snapshot>());
            return std::make_pair(std::optional<std::string>(), std::optional<Snapshot>(readStatus(*installer)));
        },
        [shell](CLIIntegrationContent& self, std::pair<std::optional<std::string>, std::optional<Snapshot>> outcome) {
            // On an error the stored status is left as it was, since no new snapshot was read.
            if (outcome.first) {
                self.presentError(aliasInstallFailedMessage(*outcome.first));
                return;
            }
            // The snapshot is set whenever the error is empty. It is applied before the message,
            // so the row behind the box already shows the alias.
            self.apply(*outcome.second);
            self.presentSuccess(aliasAddedMessage(shell, self.env_.installer->getReloadCommand(shell)));
        });
}

// Works like addShellAlias with the same pair of error or snapshot, but a success shows only in
// the row, without a message.
void CLIIntegrationContent::removeShellAlias(ShellType shell)
{
    const CLIInstaller* installer = env_.installer;
    offMain<std::pair<std::optional<std::string>, std::optional<Snapshot>>>(
        [installer, shell] {
            auto done = installer->removeAlias(shell);
            if (!done)
                return std::make_pair(std::optional<std::string>(done.error()), std::optional<Snapshot>());
            return std::make_pair(std::optional<std::string>(), std::optional<Snapshot>(readStatus(*installer)));
        },
        [](CLIIntegrationContent& self, std::pair<std::optional<std::string>, std::optional<Snapshot>> outcome) {
            if (outcome.first) {
                self.presentError(aliasRemoveFailedMessage(*outcome.first));
                return;
            }
            self.apply(*outcome.second);
        });
}

// Pushes the page's whole state into the widgets, so callers change the fields first and then call
// it. It may be repeated freely. The alias and reload commands are fetched from the installer each
// time and not cached in the page.
void CLIIntegrationContent::render()
{
    summary_->setState(installationStatus_, isInstalling_);
    for (ShellAliasRow* row : rows_) {
        const ShellType shell = row->shell();
        row->setValues(aliasStatus(shell).value_or(AliasStatus::notInstalled), env_.installer->getAliasCommand(shell),
                       env_.installer->getReloadCommand(shell));
    }
}

void CLIIntegrationContent::presentError(const std::string& message)
{
    // The message and its flag are stored before presentAlert, which takes its text from the
    // stored message.
    errorMessage_ = message;
    showError_ = true;
    presentAlert(true);
}

void CLIIntegrationContent::presentSuccess(const std::string& message)
{
    successMessage_ = message;
    showSuccess_ = true;
    presentAlert(false);
}

// Opens a box for the stored error or success message and returns at once. The fallback texts
// apply only if no message has been stored.
void CLIIntegrationContent::presentAlert(bool error)
{
    const QString title = error ? "Installation Error" : "Success";
    const QString text = QString::fromStdString(error ? errorMessage_.value_or(kUnknownError)
                                                      : successMessage_.value_or(kOperationCompleted));
    // The box belongs to the window and deletes itself when closed, so nobody here has to free it.
    auto* box = new QMessageBox(window());
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(error ? QMessageBox::Warning : QMessageBox::Information);
    box->setWindowTitle(title);
    box->setAccessibleName(title);
    // The message may quote a path or a shell's output.
    box->setText(title);
    box->setInformativeText(text);
    // Comes after both texts are set, so that characters like < in a path or shell output are
    // shown as they are and not read as markup.
    ui::makeTextsPlain(box);
    QPushButton* ok = box->addButton("OK", QMessageBox::RejectRole);
    ok->setAccessibleName("OK");
    // Being the window's child, the box can outlive the page, so its finished handler checks the
    // page before touching it.
    QPointer<CLIIntegrationContent> guard(this);
    QObject::connect(box, &QMessageBox::finished, box, [guard, error] {
        if (!guard)
            return;
        // Clears only the flag of this box's kind, so closing a success message leaves a pending
        // error flag alone.
        if (error)
            guard->showError_ = false;
        else
            guard->showSuccess_ = false;
    });
    alert_ = box;
    box->open();
}

} // namespace tarnwick::integrations
