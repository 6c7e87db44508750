// The base of the list frames: a grid over a model, the focused key (current
// after every focus change), the Delete and Detail actions, and the refresh
// bracket that keeps the focused row across a reload of the shared list.
// Main thread only.
#pragma once

#include "host/ui/Fr_AMRMainFrame.h"

#include <QVariant>

class QAbstractItemModel;
class QSplitter;
class QTableView;

namespace ui {

class TAMRMainGridFrame : public TAMRMainFrame {
    Q_OBJECT
public:
    // keyColumn: the model column that holds each row's key.
    TAMRMainGridFrame(QWidget* dockPanel, engine::TAMRObjectKind kind, QAbstractItemModel* dataSource = nullptr,
                      int keyColumn = 0);

    QTableView* cxGridDBTableView;
    QVariant FocusedKey() const { return focusedKey_; }

    void SetDataSource(QAbstractItemModel* dataSource);
    // Focuses and selects the row with that key (the first row when the key
    // is empty or not found).
    virtual void LocateKey(const QVariant& key);
    // The Delete action while the grid has the focus; the base deletes nothing.
    virtual void DeleteSelected() {}
    // Called with the focused key whenever it changes.
    virtual void ShowDetail(const QVariant&) {}
    // Docks the detail frame that the descendant created.
    virtual void ShowDetailPane(QWidget* detail);
    void ReportRecordCount() override;

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    void FocusChanged();

    QSplitter* splitter_;
    int keyColumn_;
    QVariant focusedKey_;
    QVariant keyBeforeRefresh_;
    bool held_ = false;
};

}  // namespace ui
