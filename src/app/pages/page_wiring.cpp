/*
 * Cuts a page's signal connections group by group and forgets their handles; dropping a group that
 * holds nothing does nothing, so callers need not check first.
 */
#include "app/pages/page_wiring.h"

namespace quillora {

void PageWiring::drop(const void* group) {
    const auto found = m_groups.find(group);
    if (found == m_groups.end()) return;
    for (const auto& connection : found->second) QObject::disconnect(connection);
    m_groups.erase(found);
}

void PageWiring::dropAll() {
    for (const auto& [group, connections] : m_groups)
        for (const auto& connection : connections) QObject::disconnect(connection);
    m_groups.clear();
}

}  // namespace quillora
