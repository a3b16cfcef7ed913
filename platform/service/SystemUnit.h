#pragma once
// The system unit that starts a service at boot on a real installation
// (kavren-service@<name>.service, see kavren-service@.service). Where it is
// enabled, systemd starts and stops the service: a start or a removal by
// the suite's own commands would go around it (a supervisor outside the
// unit, which the unit's next start then fails against five times; an
// entry gone from under an enabled unit, which fails at every boot).

#include <string>
#include <string_view>

namespace kv::service {

// "kavren-service@<name>.service".
std::string UnitOf(std::string_view name);

// The unit of service `name` when it is enabled (a link to it in a .wants
// or .requires folder of /etc/systemd/system, or of the folder that
// $KAVREN_SYSTEMD_UNITS names), else empty. The instance is matched
// without regard to case, as service names are.
std::string EnabledUnit(std::string_view name);

// What to do instead, for consoles: "<name> is started by systemd here
// (<unit> is enabled): systemctl <command> <unit>".
std::string UseSystemctl(std::string_view name, std::string_view unit, std::string_view command);

} // namespace kv::service
