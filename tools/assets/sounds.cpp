// The seven menu sounds, synthesised: short, distinct and soft, as 16-bit
// mono WAV at 44.1 kHz.
#include "paint.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int RATE = 44100;

struct Tone {
    double start;     // seconds
    double frequency; // Hz
    double amplitude;
    double decay;      // seconds until the level falls to 1/e
    double brightness; // weight of the overtones
    double glide = 0;  // frequency change per second, relative
};

class Voice {
public:
    explicit Voice(double seconds) : _samples(size_t(seconds * RATE), 0.0) {}

    void bell(const Tone& t)
    {
        const double partials[][2] = {{1.0, 1.0}, {2.0, 0.45}, {3.01, 0.22}, {4.2, 0.1}};
        for (const auto& partial : partials) {
            const double weight = partial[0] == 1.0 ? 1.0 : partial[1] * t.brightness;
            _add(t, partial[0], t.amplitude * weight, t.decay / partial[0]);
        }
    }

    void soft(const Tone& t) { _add(t, 1.0, t.amplitude, t.decay); }

    // Band-limited noise: a burst of air for whooshes and clicks.
    void noise(double start, double length, double amplitude, double cutoff, quint32 seed)
    {
        paint::Random random(seed);
        const double a = std::exp(-2 * M_PI * cutoff / RATE);
        double low = 0;
        const size_t from = size_t(start * RATE);
        const size_t count = size_t(length * RATE);
        for (size_t i = 0; i < count && from + i < _samples.size(); ++i) {
            low = low * a + random.uniform(-1, 1) * (1 - a);
            const double t = double(i) / count;
            const double env = std::sin(M_PI * t) * std::sin(M_PI * t);
            _samples[from + i] += low * amplitude * env * 3.0;
        }
    }

    // A square-ish buzz with only odd overtones, for the error sound.
    void buzz(double start, double length, double frequency, double amplitude)
    {
        const size_t from = size_t(start * RATE);
        const size_t count = size_t(length * RATE);
        for (size_t i = 0; i < count && from + i < _samples.size(); ++i) {
            const double t = double(i) / RATE;
            double v = 0;
            for (int k = 1; k <= 7; k += 2)
                v += std::sin(2 * M_PI * frequency * k * t) / (k * k * 0.7);
            const double env = std::min(1.0, t / 0.006) * std::min(1.0, (length - t) / 0.03);
            _samples[from + i] += v * amplitude * env;
        }
    }

    // A short feedback echo that gives the sounds a little room.
    void room(double delay, double feedback)
    {
        const size_t d = size_t(delay * RATE);
        for (size_t i = d; i < _samples.size(); ++i)
            _samples[i] += _samples[i - d] * feedback;
    }

    QByteArray wav() const
    {
        double peak = 1e-9;
        for (double s : _samples)
            peak = std::max(peak, std::abs(s));
        const double gain = 0.7 / peak; // leave headroom; the window plays at -6 dB
        QByteArray pcm;
        pcm.reserve(int(_samples.size() * 2));
        const size_t fade = size_t(0.01 * RATE);
        for (size_t i = 0; i < _samples.size(); ++i) {
            double v = _samples[i] * gain;
            if (i + fade > _samples.size())
                v *= double(_samples.size() - i) / fade;
            const qint16 s = qint16(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
            pcm.append(char(s & 0xff));
            pcm.append(char((s >> 8) & 0xff));
        }
        QByteArray out;
        auto u32 = [&out](quint32 v) {
            for (int i = 0; i < 4; ++i)
                out.append(char((v >> (8 * i)) & 0xff));
        };
        auto u16 = [&out](quint16 v) {
            out.append(char(v & 0xff));
            out.append(char(v >> 8));
        };
        out.append("RIFF");
        u32(quint32(36 + pcm.size()));
        out.append("WAVEfmt ");
        u32(16);
        u16(1); // PCM
        u16(1); // mono
        u32(RATE);
        u32(RATE * 2); // bytes per second
        u16(2);        // block align
        u16(16);       // bits per sample
        out.append("data");
        u32(quint32(pcm.size()));
        out.append(pcm);
        return out;
    }

private:
    void _add(const Tone& t, double ratio, double amplitude, double decay)
    {
        const size_t from = size_t(t.start * RATE);
        double phase = 0;
        for (size_t i = from; i < _samples.size(); ++i) {
            const double time = double(i - from) / RATE;
            const double frequency = t.frequency * ratio * (1 + t.glide * time);
            phase += 2 * M_PI * frequency / RATE;
            const double attack = std::min(1.0, time / 0.004);
            _samples[i] += std::sin(phase) * amplitude * attack * std::exp(-time / decay);
        }
    }

    std::vector<double> _samples;
};

double note(int semitones_from_a4)
{
    return 440.0 * std::pow(2.0, semitones_from_a4 / 12.0);
}

QByteArray kettei()
{
    // Confirm: a bright two-note chime rising a fifth.
    Voice v(0.42);
    v.bell({0.0, note(19), 0.8, 0.09, 0.6});   // E6
    v.bell({0.055, note(26), 0.9, 0.16, 0.5}); // B6
    v.room(0.07, 0.18);
    return v.wav();
}

QByteArray cancel()
{
    // Cancel: two soft notes falling a fourth.
    Voice v(0.32);
    v.soft({0.0, note(12), 0.8, 0.07, 0}); // A5
    v.soft({0.06, note(7), 0.8, 0.11, 0}); // E5
    v.bell({0.06, note(7), 0.2, 0.06, 0.3});
    v.room(0.06, 0.15);
    return v.wav();
}

QByteArray card_move()
{
    // A selection moves: a short wooden tick.
    Voice v(0.09);
    v.bell({0.0, note(24), 0.7, 0.018, 0.35});
    v.noise(0.0, 0.012, 0.25, 4000, 3);
    return v.wav();
}

QByteArray window_open()
{
    // A panel opens: a quick rising arpeggio over a puff of air.
    Voice v(0.45);
    const int steps[] = {3, 7, 10, 15};
    for (int i = 0; i < 4; ++i)
        v.bell({0.035 * i, note(steps[i] + 12), 0.55, 0.12, 0.35});
    v.noise(0.0, 0.18, 0.18, 2500, 7);
    v.room(0.08, 0.2);
    return v.wav();
}

QByteArray window_close()
{
    // A panel closes: the same figure falling, shorter and darker.
    Voice v(0.38);
    const int steps[] = {15, 10, 7, 3};
    for (int i = 0; i < 4; ++i)
        v.bell({0.03 * i, note(steps[i] + 5), 0.55, 0.09, 0.2});
    v.noise(0.0, 0.14, 0.14, 1500, 11);
    v.room(0.07, 0.15);
    return v.wav();
}

QByteArray error_sound()
{
    // Something failed: two low, short buzzes.
    Voice v(0.34);
    v.buzz(0.0, 0.09, note(-12), 0.5);  // A3
    v.buzz(0.13, 0.12, note(-13), 0.5); // G#3
    v.room(0.05, 0.1);
    return v.wav();
}

QByteArray unlock()
{
    // Ready: a major arpeggio that rings out with a shimmer.
    Voice v(1.0);
    const int steps[] = {3, 7, 10, 15, 19};
    for (int i = 0; i < 5; ++i) {
        v.bell({0.06 * i, note(steps[i] + 12), 0.5, 0.35, 0.45});
        v.bell({0.06 * i + 0.004, note(steps[i] + 12) * 1.004, 0.2, 0.3, 0.2}); // a slight chorus
    }
    v.bell({0.3, note(39), 0.25, 0.25, 0.2, -0.02});
    v.room(0.11, 0.25);
    return v.wav();
}

void write(const QString& root, const char* key, const QByteArray& wav)
{
    const QString folder = root + QStringLiteral("/world/sfx/menu");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/SE_SYS_") + QLatin1String(key) + QStringLiteral(".wav"));
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size()) {
        std::fprintf(stderr, "velmora-assetgen: cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

} // namespace

void make_sounds(const QString& root)
{
    write(root, "KETTEI", kettei());
    write(root, "CANCEL", cancel());
    write(root, "CARD_MOVE", card_move());
    write(root, "WINDOW_OP", window_open());
    write(root, "WINDOW_CL", window_close());
    write(root, "ERROR", error_sound());
    write(root, "UNLOCK_REL", unlock());
}
