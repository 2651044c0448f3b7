#pragma once

#include <QString>

namespace runtime {
class Resources;
}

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
// A pack found valid is remembered (in OVERLAY_VERIFIED) by what no copy of
// it or of the stamp can bring along: the file's inode and change time with
// its size, modification time and signature, and the key it was checked
// with. So a start pays for the check (about 5-10 ms, most of it the crypto
// library's set-up) only when the pack changed, and any pack put in its
// place, whatever its dates say, is checked again. With `remember` false the
// check leaves the user data folder as it is.
bool overlay_verified(bool remember = true);
// Records the overlay pack as checked, for a caller that has just verified it.
void remember_verified_overlay();
inline constexpr const char* OVERLAY_VERIFIED = "launcher/launcher.pck.verified";

// The overlay's state as the state file holds it; all empty or 0 when the
// file is missing or unreadable.
struct OverlayState {
    QString version;
    qint64 attempts = 0;
    QString failed;
};
OverlayState read_state();
// The version of the installed overlay: the state's version when its pack
// is there, else "".
QString installed_version();

// The version text that the mounted resources answer for VERSION_RESOURCE
// (an overlay's copy wins): one short line, or "" when the resource is
// missing or holds anything else.
QString pack_version(const runtime::Resources& resources);

// The folder of the launcher modules unpacked from overlays.
QString modules_folder();
// Copies the launcher module of the mounted pack `pack` out of it, into a
// folder of `folder` named by its CRC-32 and size, so the system loader can
// open it; a module already there is not written again. Returns its path, or
// "" with `error` set to a sentence.
QString extract_module(const runtime::Resources& resources, const QString& pack, const QString& folder, QString* error);

// Records that the launcher reached its window (attempts = 0) when this
// start was counted as a start of the overlay. Creates no file when there is
// none.
void mark_started();

} // namespace boot
