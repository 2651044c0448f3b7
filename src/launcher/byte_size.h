#pragma once

#include <QString>

// Sizes in the player's words, one form everywhere: "1023 B", "1 KB",
// "1.0 MB", "1.00 GB" (units of 1024).
namespace byte_size {

QString text(qint64 bytes);

} // namespace byte_size
