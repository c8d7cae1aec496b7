// SPDX-License-Identifier: Apache-2.0
// A self-signed certificate with a new key, written to a .pfx: ECDSA P-256 and P-384 against RSA-2048,
// through the component's C functions, and side by side the openssl commands that do the same (one
// `openssl req -x509`, one `openssl pkcs12 -export`). The commands' figures include starting two
// processes; BM_OpensslStartup times one `openssl version` to tell how much.
// OMBREL_BENCH_SCALE (default 1) scales the repetitions.
#include "scratch.h"

#include <certmgr.h>

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

struct KeyType {
    const char* name;
    const char* setting;  // CertKeyType and CertKeyLength
    const char* opensslKey;  // the -newkey and -pkeyopt arguments of openssl req
};

constexpr KeyType kKeyTypes[] = {
    {"rsa2048", "rsa", "-newkey rsa:2048"},
    {"p256", "ecdsa-p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256"},
    {"p384", "ecdsa-p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384"},
};

certmgr_bench::ScratchFolder& Scratch() {
    static certmgr_bench::ScratchFolder folder("keytype-bench");
    return folder;
}

int32_t Call(void* handle, int32_t method, std::vector<intptr_t> params) {
    const auto count = static_cast<int32_t>(params.size());
    params.push_back(0);
    std::vector<intptr_t> lengths(params.size(), 0);
    return CertMgr_Do(handle, method, count, params.data(), lengths.data());
}

intptr_t Text(const std::string& text) {
    return reinterpret_cast<intptr_t>(text.c_str());
}

// What ombrel-cli does for a self-signed certificate: settings, the certificate, the .pfx.
void Component(benchmark::State& state, const KeyType& type) {
    const std::string keyType = std::string("CertKeyType=") + type.setting;
    const std::string keyLength = "CertKeyLength=2048";
    const std::string subject = "C=US,O=Acme,CN=www.example.com";
    const std::string output = Scratch().File("component.pfx");
    const std::string password = "bench";
    for (auto _ : state) {
        void* handle = CertMgr_Create(nullptr, nullptr);
        int32_t result = Call(handle, CERTMGR_APPLY_SETTING, {Text(keyType)});
        result = result != 0 ? result : Call(handle, CERTMGR_APPLY_SETTING, {Text(keyLength)});
        result = result != 0 ? result : Call(handle, CERTMGR_CREATE_SELF_SIGNED, {Text(subject), 0});
        result = result != 0 ? result : Call(handle, CERTMGR_EXPORT_TO_FILE, {Text(output), Text(password)});
        if (result != 0) {
            state.SkipWithError(CertMgr_GetLastError(handle));
        }
        CertMgr_Destroy(handle);
    }
}

void Commands(benchmark::State& state, const KeyType& type) {
    const std::string key = Scratch().File("openssl.key");
    const std::string cert = Scratch().File("openssl.crt");
    const std::string pfx = Scratch().File("openssl.pfx");
    const std::string command = std::string("openssl req -x509 ") + type.opensslKey + " -noenc -keyout '" + key +
                                "' -out '" + cert + "' -days 365 -subj /C=US/O=Acme/CN=www.example.com " +
                                "-addext subjectAltName=DNS:www.example.com 2>/dev/null && " +
                                "openssl pkcs12 -export -in '" + cert + "' -inkey '" + key + "' -out '" + pfx +
                                "' -passout pass:bench";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the openssl commands failed");
        }
    }
}

void Startup(benchmark::State& state) {
    for (auto _ : state) {
        if (std::system("openssl version >/dev/null") != 0) {
            state.SkipWithError("openssl did not start");
        }
    }
}

int Scaled(int repetitions) {
    const char* scale = std::getenv("OMBREL_BENCH_SCALE");
    const double factor = scale != nullptr ? std::atof(scale) : 1.0;
    return std::max(3, static_cast<int>(std::lround(repetitions * (factor > 0 ? factor : 1.0))));
}

void Register(const std::string& name, const std::function<void(benchmark::State&)>& function, int repetitions) {
    // One certificate each repetition: RSA's time is random with a long tail, so the median and the
    // spread of single runs say more than a mean.
    benchmark::RegisterBenchmark(name.c_str(), function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(Scaled(repetitions))
        ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
    for (const KeyType& type : kKeyTypes) {
        // RSA takes about a hundred times longer; fewer repetitions keep the run within minutes.
        const int repetitions = std::string(type.setting) == "rsa" ? 60 : 200;
        Register(std::string("BM_SelfSignedPfx/component/") + type.name,
                 [&type](benchmark::State& state) { Component(state, type); }, repetitions);
        Register(std::string("BM_SelfSignedPfx/openssl/") + type.name,
                 [&type](benchmark::State& state) { Commands(state, type); }, repetitions / 2);
    }
    Register("BM_OpensslStartup", Startup, 50);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
