// report_bytes.h - two reports compared byte for byte (a report is zeroed before it is
// filled, so its padding is compared too), with the fields that tell a difference apart.
#ifndef IQ_TEST_REPORT_BYTES_H
#define IQ_TEST_REPORT_BYTES_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include "zr_sdk_iq_report.h"

namespace iqtest {

inline ::testing::AssertionResult SameReportBytes(const ZR_SDK_IQ_Report& a,
                                                  const ZR_SDK_IQ_Report& b) {
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(&b);
    for (size_t i = 0; i < sizeof a; ++i) {
        if (pa[i] != pb[i]) {
            return ::testing::AssertionFailure()
                   << "the reports differ from byte " << i << " on (frame at "
                   << offsetof(ZR_SDK_IQ_Report, frame) << ", wedges at "
                   << offsetof(ZR_SDK_IQ_Report, wedges) << ", each "
                   << sizeof(ZR_SDK_IQ_WedgeReport) << " bytes; reasons " << a.reason << " / "
                   << b.reason << "; flags " << a.flags << " / " << b.flags << ", found "
                   << a.frame.found << " / " << b.frame.found << ", searched " << a.frame.searched
                   << " / " << b.frame.searched << ", tried " << a.frame.frames_tried << " / "
                   << b.frame.frames_tried << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace iqtest

#endif  // IQ_TEST_REPORT_BYTES_H
