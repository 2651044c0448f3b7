#pragma once

#include <QString>

// The game server's address and the launcher's requests to it.
namespace api {

// When not empty, the base address ahead of every other source (hosts and
// tests redirect the launcher with it).
extern QString base_override;

// The HTTP base address, resolved anew at every call: `base_override`, else
// the first user argument "--server=<url>" (one trailing "/" removed, the
// value otherwise as given), else the default server's address. "" when none
// can be formed.
QString base();
// The base address of a server address: "wss://" becomes "https://", "ws://"
// becomes "http://", and any path is dropped. "" for any other scheme.
QString http_base(const QString& server);
// The social service's WebSocket address: the base address with "https://"
// made "wss://" (or "http://" made "ws://") plus "/social"; "" when the base
// address is neither.
QString social_url();

} // namespace api
