// measure_folder.cpp - measures every JPEG and PNG in a folder with the static core's report
// tier, decoding with stb_image; prints "name: upright quarter diagonal" ("-" for a group
// not measured) or "name: reason". (The EXIF orientation of a JPEG is not applied here.)
#include <stb/stb_image.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "zr_sdk_iq_report.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: measure_folder FOLDER\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    int failed = 0;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        int w = 0, h = 0, channels = 0;
        unsigned char* rgb = stbi_load(file.string().c_str(), &w, &h, &channels, 3);
        if (rgb == nullptr) {
            printf("%s: cannot be decoded\n", name.c_str());
            failed = 1;
            continue;
        }
        std::vector<uint8_t> bgr(rgb, rgb + static_cast<size_t>(w) * h * 3);
        stbi_image_free(rgb);
        for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
        ZR_SDK_IQ_Report r;
        if (ZR_SDK_IQ_ReportPixels(bgr.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                   static_cast<size_t>(w) * 3, &r) != ZR_SDK_IQ_REPORT_MEASURED) {
            printf("%s: %s\n", name.c_str(), r.reason);
            failed = 1;
            continue;
        }
        std::string line = name + ":";
        for (int g = 0; g < 3; ++g) {
            const bool measured = (r.group_flags[g] & ZR_SDK_IQ_FLAG_NOT_MEASURED) == 0;
            line += " " + (measured ? std::to_string(r.values[g]) : std::string("-"));
        }
        printf("%s\n", line.c_str());
    }
    return failed;
}
