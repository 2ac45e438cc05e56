// sfr_command.h - `zriq sfr`: the slanted-edge response of regions by hand or of the chart's
// own slanted edges.
#ifndef ZRIQ_SFR_COMMAND_H
#define ZRIQ_SFR_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace zriq {

class SfrCommand {
public:
    // Adds the "sfr" subcommand and its options to `app`.
    explicit SfrCommand(CLI::App* app);
    bool Parsed() const { return command_->parsed(); }
    // Runs it; returns zriq's exit code.
    int Run() const;

private:
    CLI::App* command_;
    std::string input_;
    std::vector<std::string> rois_;
    double gamma_ = 0.0;  // 0: the sRGB curve
    bool srgb_ = false;
    bool json_ = false, csv_ = false, noFind_ = false, overwrite_ = false;
    std::string annotate_;
};

}  // namespace zriq

#endif  // ZRIQ_SFR_COMMAND_H
