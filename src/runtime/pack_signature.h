#pragma once

#include "runtime_export.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Signed resource packs.
//
// A pack is a ZIP file; its signature travels inside that one file, as the
// archive comment, so a signed pack is still an ordinary ZIP that mounts and
// unpacks as before. The comment is MARK followed by the Base64 of a 64-byte
// Ed25519 signature, always COMMENT_SIZE bytes. What is signed covers every
// byte of the file before the comment, the end record with its comment length
// included: no entry, directory record or offset can change, and nothing can
// be appended after the comment, without the signature failing.
//
// The Ed25519 signature is over signed_message(SHA-256 of those bytes), so a
// pack of any size is read once in blocks, never held whole.
namespace runtime::pack_signature {

inline constexpr char MARK[] = "velmora-pack-signature-1:";
inline constexpr int SIGNATURE_SIZE = 64;
inline constexpr int COMMENT_SIZE = int(sizeof(MARK) - 1) + 88; // 88 = Base64 of 64 bytes
// A ZIP's end of central directory record without its comment.
inline constexpr int END_RECORD_SIZE = 22;

enum class Verdict { valid, unsigned_pack, bad_signature, unreadable };

// The statement the private key signs for a pack whose signed bytes have the
// SHA-256 `digest` (32 raw bytes). A fixed prefix keeps a pack signature from
// being valid as any other message signed with the same key.
VELMORA_RUNTIME_EXPORT QByteArray signed_message(const QByteArray& digest);

// The archive comment that carries `signature` (SIGNATURE_SIZE bytes).
VELMORA_RUNTIME_EXPORT QByteArray comment_for(const QByteArray& signature);

// Offset of the end record of the ZIP held in `bytes` (the whole file), the
// one whose comment runs exactly to the end; none when there is none.
VELMORA_RUNTIME_EXPORT std::optional<qsizetype> end_record_offset(const QByteArray& bytes);

// Whether the pack at `path` carries a valid signature by `public_key`
// (32 raw bytes).
[[nodiscard]] VELMORA_RUNTIME_EXPORT Verdict verify(const QString& path, const QByteArray& public_key);

} // namespace runtime::pack_signature
