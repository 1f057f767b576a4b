/*
 * Converts a source between two fixed sample rates with libsoxr, which calls back for input as
 * output is asked of it. The factory returns this wrapper for a fixed ratio and the variable
 * converter for a pitched voice. The wrapper keeps the state pointer without owning it, so the
 * state must outlive all use of the converter.
 */
#include <soxr.h>

#include <stdexcept>

#include "velmora/high/band_converter.h"
#include "velmora/high/variable_converter.h"

namespace {

// libsoxr's high-quality fixed-ratio converter, pulling its input.
class SoxrConverter final : public Velmora_BandConverter {
public:
    SoxrConverter(uint32_t fromRate, uint32_t toRate, uint16_t channels, Pull source, void* owner,
                  uint32_t chunk)
        : pull(source), state(owner), chunkFrames(chunk) {
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        // The null I/O spec leaves libsoxr at its default, interleaved 32-bit floats both ways,
        // which the pull and Output rely on.
        soxr = soxr_create(fromRate, toRate, channels, &error, nullptr, &quality, nullptr);
        if (error || !soxr) throw std::runtime_error("Cannot make the rate converter");
        Connect();
    }
    ~SoxrConverter() override { soxr_delete(soxr); }
    SoxrConverter(const SoxrConverter&) = delete;
    SoxrConverter& operator=(const SoxrConverter&) = delete;

    void Restart() override {
        // A pull that returned 0 ended the stream for libsoxr, so it is cleared before new input
        // can follow.
        soxr_clear(soxr);
        Connect();
    }
    size_t Output(float* out, size_t frames) override { return soxr_output(soxr, out, frames); }
    // Its ratio is the one it was made for.
    void SetRatio(double, size_t) override {}

private:
    void Connect() {
        // The cast hides a mismatch from the compiler, so Pull must keep to libsoxr's callback
        // signature.
        soxr_set_input_fn(soxr, reinterpret_cast<soxr_input_fn_t>(pull), state, chunkFrames);
    }

    const Pull pull;
    void* const state;
    const uint32_t chunkFrames;
    soxr_t soxr = nullptr;
};

}  // namespace

std::unique_ptr<Velmora_BandConverter> Velmora_BandConverter::Make(
    uint32_t fromRate, uint32_t toRate, uint16_t channels, Pull pull, void* state,
    uint32_t chunkFrames, bool variable) {
    // A pitched voice takes the converter of our own: libsoxr's variable-rate
    // mode costs many times its fixed-ratio one.
    if (variable) {
        return std::make_unique<Velmora_VariableConverter>(fromRate, toRate, channels, pull, state,
                                                           chunkFrames);
    }
    return std::make_unique<SoxrConverter>(fromRate, toRate, channels, pull, state, chunkFrames);
}
