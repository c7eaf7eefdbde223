/*
 * Builds the root widgets of the main, settings and import windows, and shows the modal error box
 * for a failed import. Each factory method returns a fresh widget for the caller to place in a
 * window, which then owns it. The wizards report their end through callbacks and signals, so these
 * methods return without waiting.
 */
#include "app/shellui/WindowContent.h"

#include "app/exchange/views/ImportWizardView.h"
#include "app/settings/SettingsView.h"
#include "app/mainwindow/ContentView.h"
#include "app/spacers/views/CustomSpaceWizardView.h"
#include "app/ui/PlainText.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwick {

QWidget* WindowContentFactory::makeMainContent(platform::ManagedObjectContext& context)
{
    auto services = MainWindowServices::applicationServices();
    services.presentCustomSpaceWizard = [](QWidget* parent, const std::vector<std::string>& appURLs,
                                           const std::optional<std::string>& editingURL,
                                           std::function<void(const platform::Url&)> done) {
        // open() returns at once, so the wizard lives on the heap and deletes itself on closing; a
        // local object would vanish as soon as the callback ended.
        auto* wizard = new spacers::CustomSpaceWizardView(appURLs, editingURL, std::move(done), parent);
        wizard->setAttribute(Qt::WA_DeleteOnClose);
        wizard->setWindowModality(Qt::WindowModal);
        wizard->open();
    };
    return makeMainWindowContent(context, std::move(services));
}

QWidget* WindowContentFactory::makeSettingsContent(platform::ManagedObjectContext& context, const SettingsCategory& category)
{
    return settings::makeSettingsView(context, category);
}

QWidget* WindowContentFactory::makeImportContent(platform::ManagedObjectContext& context,
                                                 const std::optional<std::string>& linkURL)
{
    ImportWizardModel::Services services;
    services.context = &context;
    // Stays empty when no link is given.
    std::optional<platform::Url> download;
    if (linkURL)
        download = platform::Url::parse(*linkURL);
    auto* wizard = new ImportWizardView(std::move(services), download);
    // The wizard is a dialog; here it fills the import window, and its end closes the window.
    wizard->setWindowFlags(Qt::Widget);
    wizard->setProperty("linkURL", linkURL ? QString::fromStdString(*linkURL) : QString());
    // Once embedded, window() gives the host window; if the wizard stands alone it gives the
    // wizard itself, and there is no host to close.
    QObject::connect(wizard, &QDialog::finished, wizard, [wizard] {
        if (QWidget* window = wizard->window(); window && window != wizard)
            window->close();
    });
    return wizard;
}

void Alerts::showImportError(const std::string& informativeText)
{
    QMessageBox box;
    box.setWindowTitle("Import Error");
    box.setText("Import Error");
    box.setInformativeText(QString::fromStdString(informativeText));
    ui::makeTextsPlain(&box);
    box.setStandardButtons(QMessageBox::Ok);
    box.setAccessibleName("Import Error");
    box.activateWindow();
    // Blocks in a nested event loop until dismissed, which is why the box can live on the stack.
    box.exec();
}

} // namespace tarnwick
