// The host record handed to a plug-in, its functions and extension tables wired to an instance.
#pragma once

#include "tovix/clap_host/instance.hpp"

namespace tovix::clap_host {

// The clap_host_t of `instance`; its texts point into `identity`, which must outlive it.
[[nodiscard]] clap_host_t host_record(Instance* instance, const HostIdentity& identity) noexcept;

}  // namespace tovix::clap_host
