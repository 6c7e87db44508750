// What the engine's deletes and setup edits need of the windows, for the
// list frames: questions and messages through the dialog boxes that tests
// answer, the hourglass, and the release of the record editors of deleted
// objects. Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/definitions/Un_MeterSetup.h"

class QWidget;

namespace ui {

class TListDeleteUi : public engine::IDeleteUi {
public:
    explicit TListDeleteUi(QWidget* owner) : owner_(owner) {}
    bool Confirm(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    // Open editors of these objects close without the save question.
    void ReleaseEditors(int kind, const std::vector<std::int32_t>& ids) override;
    // The chart or export window whose property "Tag" is the id is closed.
    bool CloseObjectWindow(int kind, std::int32_t id) override;

private:
    QWidget* owner_;
};

class TListSetupUi : public engine::ISetupUserInterface {
public:
    explicit TListSetupUi(QWidget* owner) : owner_(owner) {}
    void BeginWait() override;
    void EndWait() override;
    void ShowError(const std::string& message) override;

private:
    QWidget* owner_;
};

// The hourglass for a scope (also when an exception passes).
class TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Keys of a list as 32-bit ids, the form the engine's deletes take.
std::vector<std::int32_t> ToIds(const std::vector<std::int64_t>& keys);

// A key of a grid row as an integer; -1 when it is empty or not a number.
std::int64_t KeyToId(const QVariant& key);

// Registers the channels, groupings, charts, export sets and receivers list
// frames with the navigation tree.
void RegisterListFrameClasses();

}  // namespace ui
