// Forward declarations of the kit's description templates, for headers that declare a type's JSON
// description (a `Describe<T>` specialisation defined in their .cpp) without including the kit.
#pragma once

namespace tovix::json {

template <class T>
class Descriptor;
template <class T>
struct Describe;

}  // namespace tovix::json
