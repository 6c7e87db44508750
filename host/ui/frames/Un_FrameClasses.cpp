/*
 * Creators are kept in one process-wide map by object kind; making a frame calls the stored
 * creator, and a kind without one gives nullptr.
 */
#include "host/ui/frames/Un_FrameClasses.h"

#include <map>
#include <utility>

namespace ui {

using namespace engine;

namespace {

// Built on the first call, so registering from another unit's static initialiser works.
std::map<TAMRObjectKind, TFrameCreator>& FrameCreators() {
    static std::map<TAMRObjectKind, TFrameCreator> creators;
    return creators;
}

}  // namespace

void RegisterFrameClass(TAMRObjectKind kind, TFrameCreator creator) { FrameCreators()[kind] = std::move(creator); }

void UnregisterFrameClass(TAMRObjectKind kind) { FrameCreators().erase(kind); }

TAMRMainFrame* CreateFrameOfClass(TAMRObjectKind kind, QWidget* dockPanel, int archiveNodeId) {
    const auto it = FrameCreators().find(kind);
    return it != FrameCreators().end() ? it->second(dockPanel, kind, archiveNodeId) : nullptr;
}

}  // namespace ui
