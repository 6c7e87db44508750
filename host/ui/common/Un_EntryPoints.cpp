/*
 * Keeps the by-name registry of window entry points and calls two of them for its users.
 * Registering or removing a name emits Changed, which makes bound actions work out their enabled
 * state again.
 */
#include "host/ui/common/Un_EntryPoints.h"

#include <QAction>

namespace ui {

TEntryPoints& TEntryPoints::Instance() {
    // Never deleted, so the registry can still be used while other static objects are destroyed at
    // exit.
    static TEntryPoints* instance = new TEntryPoints;
    return *instance;
}

void TEntryPoints::Unregister(const std::string& name) {
    if (entries_.erase(name)) emit Changed(QString::fromStdString(name));
}

bool TEntryPoints::Has(const std::string& name) const { return entries_.count(name) > 0; }

void TEntryPoints::BindAction(QAction* action, const std::string& name, std::function<bool()> available) {
    if (!action) return;
    auto update = [this, action, name, available] {
        action->setEnabled(Has(name) && (!available || available()));
    };
    update();
    // The action is the connection's context, so deleting it ends the updates. A change in
    // available() alone triggers nothing; it is asked again only when this name changes.
    connect(this, &TEntryPoints::Changed, action, [update, name](const QString& changed) {
        if (changed.toStdString() == name) update();
    });
}

std::optional<TReadingChoice> AskReadingChoice(const std::vector<std::int32_t>& ids, int selectionMode) {
    using TAsk = std::optional<TReadingChoice>(const std::vector<std::int32_t>&, int);
    // TAsk must match the registered signature exactly, or Get returns an empty function.
    const auto ask = TEntryPoints::Instance().Get<TAsk>(ep::kAskReadingSpecification);
    if (!ask) return std::nullopt;
    return ask(ids, selectionMode);
}

bool RunGridExport(QWidget* owner, const engine::IGridExportSource& grid, const std::string& settingsKey) {
    const auto entry = TEntryPoints::Instance().Get<TGridExportEntry>(ep::kGridExport);
    if (!entry) return false;
    entry(owner, grid, settingsKey);
    return true;
}

}  // namespace ui
