#include "app/shellui/WindowContent.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwick {

namespace {

QWidget* placeholder(const QString& heading, const QString& line)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(heading);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    title->setAccessibleName(heading);
    auto* text = new QLabel(line);
    text->setAlignment(Qt::AlignHCenter);
    text->setAccessibleName(line);
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

} // namespace

QWidget* WindowContentFactory::makeMainContent(platform::ManagedObjectContext&)
{
    return placeholder("Tarnwick", "Choose a preset from the menu bar to set up your Dock.");
}

QWidget* WindowContentFactory::makeSettingsContent(platform::ManagedObjectContext&, const SettingsCategory& category)
{
    QString name = QString::fromStdString(category);
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    auto* page = placeholder(name, "These settings are not available yet.");
    page->setObjectName("settings-" + QString::fromStdString(category));
    return page;
}

QWidget* WindowContentFactory::makeImportContent(platform::ManagedObjectContext&,
                                                 const std::optional<std::string>& linkURL)
{
    auto* page = placeholder("Import Preset", linkURL ? QString::fromStdString(*linkURL) : QString("No link given."));
    page->setProperty("linkURL", linkURL ? QString::fromStdString(*linkURL) : QString());
    return page;
}

void Alerts::showImportError(const std::string& informativeText)
{
    QMessageBox box;
    box.setWindowTitle("Import Error");
    box.setText("Import Error");
    box.setInformativeText(QString::fromStdString(informativeText));
    box.setStandardButtons(QMessageBox::Ok);
    box.setAccessibleName("Import Error");
    box.activateWindow();
    box.exec();
}

} // namespace tarnwick
