#pragma once
// The entry points of the flat engine interface that the shared controls call. They stay
// null until the engine is linked in, and the controls then do without them.

namespace engine_calls {

// Redraws the current video frames of the player into its display windows.
inline int (*KMRL_Refresh)(void* player) = nullptr;

}  // namespace engine_calls
