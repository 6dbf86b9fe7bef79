#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs the offline KML 2.2 schema check on a document: empty when it validates, else the
// validator's report. Without the validator the calling test is marked skipped (GTEST_SKIP),
// visibly, and the rest of it still runs.
[[nodiscard]] bool KmlValidatorAvailable();
[[nodiscard]] std::string ValidateKml(const std::string& path);
// The same over many documents, in few runs of the validator.
[[nodiscard]] std::string ValidateKmlFiles(const std::vector<std::string>& paths);

// EXPECT that the document at path validates, naming it on failure.
void ExpectValidKml(const std::string& path);

}  // namespace testsupport
