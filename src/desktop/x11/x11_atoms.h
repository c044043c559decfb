#pragma once

#include <xcb/xcb.h>

namespace quillora {

// The atom named `name` on `connection`, or XCB_ATOM_NONE when the server does not answer.
[[nodiscard]] xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);

}  // namespace quillora
