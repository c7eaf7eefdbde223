/*
 * Lists application bundles by name and icon so that several can be picked at once. The
 * constructor fills the list from applications(), keeps each bundle's path in its row under
 * Qt::UserRole and asks IconLoader for the real icon. The search field only hides rows, and
 * chooseOther() collects bundles from elsewhere in others_. After the dialog is accepted,
 * selectedApplications() joins both sources into one result.
 */
#include "app/mainwindow/AppPickerDialog.h"

#include "app/mainwindow/IconLoader.h"
#include "app/ui/PlainText.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Falls back to the file name without its extension when the bundle can't be opened or gives no
// name: "/opt/Foo.app" becomes "Foo".
QString bundleName(const std::filesystem::path& path)
{
    if (auto bundle = platform::Bundle::atPath(path))
        if (auto name = bundle->displayName(); name && !name->empty())
            return QString::fromStdString(*name);
    return QString::fromStdString(path.stem().string());
}

} // namespace

AppPickerDialog::AppPickerDialog(QWidget* parent)
    : QDialog(parent), search_(new QLineEdit), list_(new QListWidget), other_(new QPushButton("Other…"))
{
    setWindowTitle("Choose Applications");
    setAccessibleName("Choose Applications");
    resize(420, 520);
    auto* layout = new QVBoxLayout(this);
    search_->setPlaceholderText("Search");
    search_->setAccessibleName("Search");
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setIconSize(QSize(32, 32));
    list_->setAccessibleName("Applications");
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("Add");
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName("Add");
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName("Cancel");
    other_->setAccessibleName("Other…");
    buttons->addButton(other_, QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(other_, &QPushButton::clicked, this, &AppPickerDialog::chooseOther);
    connect(search_, &QLineEdit::textChanged, this, &AppPickerDialog::filter);

    for (const auto& path : applications()) {
        // The visible text shows bidi control characters, so a name can't reorder what the user
        // reads; the accessible text below keeps the plain name.
        auto* item = new QListWidgetItem(IconLoader::genericIcon(path), ui::withBidiControlsVisible(bundleName(path)));
        item->setData(Qt::UserRole, QString::fromStdString(path.string()));
        item->setData(Qt::AccessibleTextRole, bundleName(path));
        list_->addItem(item);
        // The row may be gone when the icon arrives, so the captured pointer is only compared with
        // the rows still in the list and used once one of them matches.
        IconLoader::load(path, list_, [item, list = list_](const QIcon& icon) {
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i) == item)
                    item->setIcon(icon);
        });
    }
}

std::vector<std::filesystem::path> AppPickerDialog::applications()
{
    auto bundles = platform::Workspace::shared().applicationBundles();
    // Bundles with equal names keep the order in which the workspace gave them.
    std::stable_sort(bundles.begin(), bundles.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(bundleName(a), bundleName(b)) < 0;
    });
    return bundles;
}

std::vector<std::filesystem::path> AppPickerDialog::selectedApplications() const
{
    // A row hidden by the search keeps its selection in Qt, so hidden rows are left out here: the
    // user gets only what is on screen, followed by the bundles from chooseOther().
    std::vector<std::filesystem::path> chosen;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->isSelected() && !list_->item(i)->isHidden())
            chosen.emplace_back(list_->item(i)->data(Qt::UserRole).toString().toStdString());
    chosen.insert(chosen.end(), others_.begin(), others_.end());
    return chosen;
}

void AppPickerDialog::filter(const QString& text)
{
    // An empty search shows every row again. The match runs on the displayed text, not on the
    // path.
    for (int i = 0; i < list_->count(); ++i)
        list_->item(i)->setHidden(!text.isEmpty() && !list_->item(i)->text().contains(text, Qt::CaseInsensitive));
}

void AppPickerDialog::chooseOther()
{
    // A bundle is one item to the user; Qt's dialog shows it as a folder, so the folder itself
    // is what gets chosen, and only bundles are taken.
    QFileDialog dialog(this, "Choose an Application", QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (const auto& file : dialog.selectedFiles()) {
        std::filesystem::path path = file.toStdString();
        // The comparison is exact, so a folder without the ".app" ending is passed over without a
        // message.
        if (path.extension() == ".app")
            others_.push_back(path);
    }
    // One taken bundle closes the picker as if Add had been pressed, and rows selected in the list
    // count too. With none taken the picker stays open.
    if (!others_.empty())
        accept();
}

} // namespace tarnwick
