// SPDX-License-Identifier: Apache-2.0
// The request as the component's settings: the one place that spells a setting's text.
#pragma once

#include "core/certrequest.h"

#include <string>
#include <vector>

// The "name=value" settings that make the component do what the request asks, in the order
// they are applied. The validity and key length always come first; every other choice is only
// said when it differs from what the component does without being told.
std::vector<std::string> SettingsFor(const CertRequest& request);

// The same settings with every choice said, the component's defaults included, for an instance that
// makes one certificate after another: nothing of the one before carries over.
std::vector<std::string> EverySettingFor(const CertRequest& request);
