/*
 * Checks a name against the fixed table list by a linear, exact-match search.
 */
#include "host/engine/database/Un_DbLocalConst.h"

#include <algorithm>

namespace engine {

bool IsLocalTableName(std::string_view name) {
    return std::find(LocalTableNames.begin(), LocalTableNames.end(), name) != LocalTableNames.end();
}

}  // namespace engine
