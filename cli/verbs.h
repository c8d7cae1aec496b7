// SPDX-License-Identifier: Apache-2.0
// The verbs of ombrel-cli. Each lives in a file of its own under cli/, declares its options on
// its own subcommand and runs once the command line has been read.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

enum ExitStatus { kSucceeded = 0, kGenerationFailed = 1, kUsageError = 2 };

// A usage error: the message, then where to read more, on standard error.
int UsageError(const std::string& message);
// A failure of the run itself on standard error.
int Failure(const std::string& message);
void Warn(const std::string& message);
// Advice after success, on standard error so that what a script reads stays the outcome.
void Note(const std::string& message);

// Runs the verb once its subcommand has parsed a command line.
using VerbRun = std::function<int()>;
// Adds one verb as a subcommand of the program; the verbs table in main.cpp lists them.
using AddVerb = VerbRun (*)(CLI::App& program);

VerbRun AddCreate(CLI::App& program);  // cli/create.cpp
VerbRun AddExport(CLI::App& program);  // cli/export.cpp
VerbRun AddSign(CLI::App& program);    // cli/sign.cpp
VerbRun AddShow(CLI::App& program);    // cli/show.cpp
VerbRun AddTrust(CLI::App& program);   // cli/trust.cpp
VerbRun AddBatch(CLI::App& program);   // cli/batch.cpp
