// SPDX-License-Identifier: Apache-2.0
// What ombrel-cli tells about its options, read from their declarations: the help, the list
// the bash completion and the manual's check are made from, and the refusal of an option name
// taken as a value.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

// The help of the program or of one verb, at most 80 columns wide.
std::string FormatHelp(const CLI::App* app, const std::string& name, CLI::AppFormatMode mode);

// One line per option: the verb ("-" for the program's own), the option and its value's name
// ("-" for a flag), then the words the completion offers for the value, if any.
std::string ListOptions(const CLI::App& program);

// "--common-name --out x" would take "--out" as the common name; refuse it, naming the option.
void RefuseOptionNamesAsValues(CLI::App& verb);
