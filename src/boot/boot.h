#pragma once

#include <QString>

// The update overlay's state, shared by the start-up sequence (in the
// executable) and the window, which confirms a start with mark_started().
namespace boot {

// Paths inside the user data folder.
inline constexpr const char* OVERLAY = "launcher/launcher.pck";
inline constexpr const char* OVERLAY_FAILED = "launcher/launcher.pck.failed";
inline constexpr const char* STATE = "launcher/overlay.cfg";
inline constexpr const char* STATE_SECTION = "overlay";
inline constexpr const char* MAIN = "launcher/main";
inline constexpr const char* BOOT_SCENE = "boot/boot";

// Where an overlay pack keeps its launcher module and its version text.
QString module_entry();
inline constexpr const char* VERSION_RESOURCE = "launcher/version";

QString overlay_path();
QString state_path();

// The Ed25519 public key (32 raw bytes) that launcher packs must be signed
// with: a build setting.
QByteArray pack_public_key();

// Whether the overlay pack carries a valid signature by pack_public_key().
// A pack found valid is remembered by its size and modification time (in
// OVERLAY_VERIFIED), so a start pays for the check (about 5-10 ms, most of
// it the crypto library's set-up) only when the pack changed.
bool overlay_verified();
// Records the overlay pack as checked, for a caller that has just verified it.
void remember_verified_overlay();
inline constexpr const char* OVERLAY_VERIFIED = "launcher/launcher.pck.verified";

// The boot's own simple comparison: three dot-separated numbers.
bool _newer(const QString& a, const QString& b);
// The runtime's text-to-integer reading of one version part.
qint64 _to_int(const QString& part);

// Records that the launcher reached its window (attempts = 0) when this
// start was counted as a start of the overlay. Creates no file when there is
// none.
void mark_started();

} // namespace boot
