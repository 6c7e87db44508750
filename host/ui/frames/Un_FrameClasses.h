// The client frames the navigation tree opens, by object kind. The list
// units register their creators here (RegisterFrameClass); the tree makes
// the frame of a node's kind (CreateFrameOfClass) and sets its filter, view
// kind or archive month through the small frame interfaces below. Main
// thread only.
#pragma once

#include "host/engine/base/Un_Messages.h"

#include <functional>

class QWidget;

namespace ui {

class TAMRMainFrame;

// Frames whose rows a folder filters (metering points, channels).
class IAMRFilteredFrame {
public:
    virtual ~IAMRFilteredFrame() = default;
    virtual void SetFilter(int filter) = 0;
};

// Frames that show the current table or an archived month (readings, occurrences).
class IAMRArchiveListFrame {
public:
    virtual ~IAMRArchiveListFrame() = default;
    virtual void SetArchiveNode(int archiveNodeId) = 0;
};

// The occurrence list's view kind: 0 all, 1 meter, 2 channel, 3 system, 4 task.
class IAMROccurrenceViewFrame {
public:
    virtual ~IAMROccurrenceViewFrame() = default;
    virtual void SetViewKind(int viewKind) = 0;
};

// Makes the client frame of a kind in the dock panel; archiveNodeId is the
// tree's registration with the archive manager of the kind (-1 when none).
using TFrameCreator =
    std::function<TAMRMainFrame*(QWidget* dockPanel, engine::TAMRObjectKind kind, int archiveNodeId)>;
void RegisterFrameClass(engine::TAMRObjectKind kind, TFrameCreator creator);
void UnregisterFrameClass(engine::TAMRObjectKind kind);

// The frame of the kind from its registered creator; nullptr when no unit
// registered the kind.
TAMRMainFrame* CreateFrameOfClass(engine::TAMRObjectKind kind, QWidget* dockPanel, int archiveNodeId);

}  // namespace ui
