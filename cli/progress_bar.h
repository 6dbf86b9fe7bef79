#pragma once

#include <ostream>
#include <string>

#include "platform/notice.h"

namespace cli {

// Draws loading progress on one terminal line of standard error.
class CProgressBar final : public platform::INoticeTarget {
public:
    CProgressBar(std::ostream& err, std::string label);
    ~CProgressBar() override;

    void PostNotice(platform::CNotice notice) override;
    // Erases the line so that later messages start clean.
    void Finish();

private:
    std::ostream& m_err;
    std::string m_label;
    int m_lastPercent = -1;
    bool m_drawn = false;
};

}  // namespace cli
