#include <soxr.h>

#include <stdexcept>

#include "velmora/high/band_converter.h"

namespace {

// libsoxr's high-quality converter, pulling its input.
class SoxrConverter final : public Velmora_BandConverter {
public:
    SoxrConverter(uint32_t fromRate, uint32_t toRate, uint16_t channels, Pull source, void* owner,
                  uint32_t chunk, bool variable)
        : pull(source), state(owner), chunkFrames(chunk) {
        // A variable converter is made for its largest ratio; SetRatio sets the one in use.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, variable ? SOXR_VR : 0);
        const double from = variable ? double{velmora::kMaxPitch} * fromRate / toRate : fromRate;
        const double to = variable ? 1.0 : toRate;
        soxr_error_t error = nullptr;
        soxr = soxr_create(from, to, channels, &error, nullptr, &quality, nullptr);
        if (error || !soxr) throw std::runtime_error("Cannot make the rate converter");
        if (variable) SetRatio(static_cast<double>(fromRate) / toRate, 0);
        Connect();
    }
    ~SoxrConverter() override { soxr_delete(soxr); }
    SoxrConverter(const SoxrConverter&) = delete;
    SoxrConverter& operator=(const SoxrConverter&) = delete;

    void Restart() override {
        soxr_clear(soxr);
        if (ratio > 0.0) soxr_set_io_ratio(soxr, ratio, 0);
        Connect();
    }
    size_t Output(float* out, size_t frames) override { return soxr_output(soxr, out, frames); }
    void SetRatio(double sourcePerOutput, size_t slewFrames) override {
        if (soxr_set_io_ratio(soxr, sourcePerOutput, slewFrames)) {
            throw std::runtime_error("Cannot set the rate converter's ratio");
        }
        ratio = sourcePerOutput;
    }

private:
    void Connect() {
        soxr_set_input_fn(soxr, reinterpret_cast<soxr_input_fn_t>(pull), state, chunkFrames);
    }

    const Pull pull;
    void* const state;
    const uint32_t chunkFrames;
    soxr_t soxr = nullptr;
    double ratio = 0.0;  // a variable converter's ratio in use; 0 for a fixed one
};

}  // namespace

std::unique_ptr<Velmora_BandConverter> Velmora_BandConverter::Make(
    uint32_t fromRate, uint32_t toRate, uint16_t channels, Pull pull, void* state,
    uint32_t chunkFrames, bool variable) {
    return std::make_unique<SoxrConverter>(fromRate, toRate, channels, pull, state, chunkFrames,
                                           variable);
}
