// Where the session is pointed, and uploads over real FTP with their progress.
#include "bench_fixture.h"
#include "server/server_request.h"
#include "serversim/bench_certificates.h"

struct ConfigCase {
    const char* name;
    std::string option;
    ServerEnvironment environment;
    // Host, upload host, upload account, TLS, proxies and warnings; or "rejected: " and
    // what the reason must say. "@ca", "@empty", "@garbage" and "@text" stand for files made here.
    const char* resolved;
    TransportOptions transport = {};
};

class ServerConfigResolve : public ::testing::TestWithParam<ConfigCase> {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zarvik-config-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        auto ca = BenchCertificate_make({.commonName = "config CA", .authority = true}, nullptr);
        ASSERT_TRUE(ca);
        ASSERT_TRUE(BenchCertificate_write(*ca, dir_ / "ca.pem", {}));
        writeFile(dir_ / "empty.pem", "");
        writeFile(dir_ / "text.pem", "zarvik bench\n");
        // A certificate whose body was cut: the start line is there, the rest is not.
        writeFile(dir_ / "garbage.pem",
                  readFile(dir_ / "ca.pem").substr(0, 120) + "\n-----END CERTIFICATE-----\n");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string place(std::string text) {
        for (const char* name : {"ca", "empty", "garbage", "text"}) {
            const std::string mark = std::string("@") + name;
            for (size_t at; (at = text.find(mark)) != std::string::npos;) {
                text.replace(at, mark.size(), (dir_ / (std::string(name) + ".pem")).string());
            }
        }
        return text;
    }
    static inline fs::path dir_;
};

TEST_P(ServerConfigResolve, OptionThenEnvironmentThenBuild) {
    const ConfigCase& c = GetParam();
    std::string error;
    ServerEnvironment environment = c.environment;
    if (environment.caFile) environment.caFile = place(*environment.caFile);
    TransportOptions transport = c.transport;
    transport.caFile = place(transport.caFile);
    auto config = ServerConfig_resolve(c.option, environment, &error, transport);
    const std::string expected = place(c.resolved);
    if (!config) {
        ASSERT_TRUE(expected.starts_with("rejected: ")) << error;
        EXPECT_NE(error.find(expected.substr(10)), std::string::npos) << error;
        return;
    }
    // Without an account from the environment, the build's own.
    const std::string account = c.environment.ftpUser
                                    ? config->uploadUser + ":" + config->uploadPassword
                                    : (config->uploadUser.empty() ? "none" : "build");
    std::string got = config->host + " " + config->uploadHost + " " + account +
                      (config->https ? " https" : "") + (config->ftpTls ? " ftps" : "") +
                      (config->caFile.empty() ? "" : " ca " + config->caFile);
    if (!config->proxy.shown.empty()) got += " proxy " + config->proxy.shown;
    if (!config->uploadProxy.shown.empty()) got += " ftp-proxy " + config->uploadProxy.shown;
    for (const std::string& warning : config->warnings) got += " (warning: " + warning + ")";
    EXPECT_EQ(got, expected);
}

ProxyEnvironment proxies(std::optional<ProxySetting> https, std::optional<ProxySetting> ftp,
                         std::optional<ProxySetting> all, std::string noProxy = "") {
    return {.http = ProxySetting{"http_proxy", "http://plain.test:3128"},
            .https = std::move(https),
            .ftp = std::move(ftp),
            .all = std::move(all),
            .noProxy = std::move(noProxy)};
}

const ProxySetting kHttpsProxy{"https_proxy", "http://user:secret@p.test:3128/"};
const ProxySetting kAllProxy{"ALL_PROXY", "socks5h://s.test"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ServerConfigResolve, ::testing::Values(
    ConfigCase{"option", "127.0.0.1:8080", {}, "127.0.0.1:8080/ 127.0.0.1/ build"},
    ConfigCase{"option_wins", "a.test", {.server = "b.test"}, "a.test/ a.test/ build"},
    ConfigCase{"environment", "", {.server = "b.test:81/"}, "b.test:81/ b.test/ build"},
    ConfigCase{"ftp_port", "", {.server = "b.test", .ftpPort = "2121"}, "b.test/ b.test:2121/ build"},
    ConfigCase{"ftp_account", "a.test", {.ftpUser = "u", .ftpPassword = "p"}, "a.test/ a.test/ u:p"},
    ConfigCase{"ipv6", "[::1]:80", {}, "[::1]:80/ [::1]/ build"},
    ConfigCase{"port_zero", "a.test:0", {}, "rejected: not a server address"},
    ConfigCase{"http", "http://a.test/", {}, "a.test/ a.test/ build"},
    ConfigCase{"https", "HTTPS://a.test:8443", {}, "a.test:8443/ a.test/ build https ftps"},
    ConfigCase{"https_environment", "", {.server = "https://b.test"}, "b.test/ b.test/ build https ftps"},
    ConfigCase{"ftp_tls_alone", "a.test", {}, "a.test/ a.test/ build ftps (warning: requests to "
               "http://a.test/ go in clear; --ftp-tls protects the upload only)", {.ftpTls = true}},
    ConfigCase{"http_over_an_https_build", "http://a.test", {.defaultScheme = "https"},
               "a.test/ a.test/ build (warning: the server address http://a.test/ turns TLS off: "
               "requests and the upload go in clear)"},
    ConfigCase{"bare_on_an_https_build", "a.test", {.defaultScheme = "https"},
               "a.test/ a.test/ build https ftps"},
    ConfigCase{"ca_file_option_wins", "https://a.test", {.caFile = "/nonexistent"},
               "a.test/ a.test/ build https ftps ca @ca", {.caFile = "@ca"}},
    ConfigCase{"ca_file_for_the_upload", "a.test", {}, "a.test/ a.test/ build ftps ca @ca "
               "(warning: requests to http://a.test/ go in clear; --ftp-tls protects the upload "
               "only)", {.caFile = "@ca", .ftpTls = true}},
    ConfigCase{"ca_file_option_without_tls", "http://a.test", {},
               "rejected: --ca-file is for TLS, and nothing goes over TLS to http://a.test/",
               {.caFile = "@ca"}},
    ConfigCase{"ca_file_environment_unused_without_tls", "a.test", {.caFile = "/nonexistent"},
               "a.test/ a.test/ build ca /nonexistent"},
    ConfigCase{"ca_file_unreadable", "https://a.test",
               {.caFile = "/nonexistent", .caFileVariable = "SSL_CERT_FILE"},
               "rejected: the certificate file /nonexistent (SSL_CERT_FILE) cannot be used: it "
               "cannot be read"},
    ConfigCase{"ca_file_directory", "https://a.test", {}, "rejected: /tmp (--ca-file) cannot be "
               "used: it is a directory", {.caFile = "/tmp"}},
    ConfigCase{"ca_file_device", "https://a.test", {}, "rejected: it is not a regular file",
               {.caFile = "/dev/null"}},
    ConfigCase{"ca_file_empty", "https://a.test", {}, "rejected: it is empty", {.caFile = "@empty"}},
    ConfigCase{"ca_file_not_pem", "https://a.test", {},
               "rejected: it holds a certificate that cannot be read", {.caFile = "@garbage"}},
    ConfigCase{"ca_file_text", "https://a.test", {}, "rejected: it holds no PEM certificate",
               {.caFile = "@text"}},
    ConfigCase{"https_proxy_tunnel", "https://a.test", {.proxy = proxies(kHttpsProxy, {}, {})},
               "a.test/ a.test/ build https ftps proxy http://p.test:3128"},
    ConfigCase{"http_proxy_for_plain", "a.test", {.proxy = proxies(kHttpsProxy, {}, {})},
               "a.test/ a.test/ build proxy http://plain.test:3128"},
    ConfigCase{"all_proxy_for_both", "https://a.test", {.proxy = proxies({}, {}, kAllProxy)},
               "a.test/ a.test/ build https ftps proxy socks5h://s.test:1080 "
               "ftp-proxy socks5h://s.test:1080"},
    ConfigCase{"ftp_proxy", "https://a.test",
               {.proxy = proxies({}, ProxySetting{"ftp_proxy", "p.test"}, kAllProxy)},
               "a.test/ a.test/ build https ftps proxy socks5h://s.test:1080 "
               "ftp-proxy http://p.test:1080"},
    ConfigCase{"no_proxy_domain", "https://b.a.test",
               {.proxy = proxies(kHttpsProxy, {}, kAllProxy, "localhost, .a.test")},
               "b.a.test/ b.a.test/ build https ftps"},
    ConfigCase{"proxy_with_a_path", "https://a.test",
               {.proxy = proxies(ProxySetting{"https_proxy", "http://p.test/x"}, {}, {})},
               "rejected: not a proxy address (a proxy address takes no path): "
               "https_proxy=http://p.test/x"},
    ConfigCase{"proxy_of_another_scheme", "https://a.test",
               {.proxy = proxies({}, {}, ProxySetting{"all_proxy", "ftp://p.test"})},
               "rejected: all_proxy=ftp://p.test"},
    ConfigCase{"proxy_port_out_of_range", "https://a.test",
               {.proxy = proxies(ProxySetting{"HTTPS_PROXY", "p.test:99999"}, {}, {})},
               "rejected: HTTPS_PROXY=p.test:99999"},
    ConfigCase{"other_scheme", "file:///etc/passwd", {}, "rejected: only http:// and https://"},
    ConfigCase{"ftp_scheme", "ftp://a.test", {}, "rejected: only http:// and https://"},
    ConfigCase{"empty_host", "https://", {}, "rejected: not a server address"},
    ConfigCase{"empty_host_with_port", "https://:443", {}, "rejected: not a server address"},
    ConfigCase{"port_out_of_range", "https://a.test:65536", {}, "rejected: not a server address"},
    ConfigCase{"userinfo", "https://user:pw@a.test", {}, "rejected: an account"},
    ConfigCase{"path", "https://a.test/ktx/", {}, "rejected: takes no path"},
    ConfigCase{"query", "a.test?x=1", {}, "rejected: takes no path"},
    ConfigCase{"two_ports", "a.test:1:2", {}, "rejected: not a server address"},
    ConfigCase{"bad_ftp_port", "a.test", {.ftpPort = "ftp"}, "rejected: not an FTP port"}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

struct BypassCase {
    const char* noProxy;
    const char* host;
    bool bypassed;
};

class NoProxy : public ::testing::TestWithParam<BypassCase> {};

TEST_P(NoProxy, NamesHostsDomainsAndNetworks) {
    EXPECT_EQ(ProxyRoute_bypassed(GetParam().noProxy, GetParam().host), GetParam().bypassed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lists, NoProxy, ::testing::Values(
    BypassCase{"*", "any.test", true},
    BypassCase{"", "any.test", false},
    BypassCase{"a.test", "a.test", true},
    BypassCase{"A.Test", "a.TEST", true},
    BypassCase{"a.test", "b.a.test", true},
    BypassCase{".a.test", "b.a.test", true},
    BypassCase{"a.test", "ba.test", false},
    BypassCase{"b.a.test", "a.test", false},
    BypassCase{"x.test,, a.test ", "a.test", true},
    BypassCase{"127.0.0.0/8", "127.0.0.1", true},
    BypassCase{"10.0.0.0/8", "127.0.0.1", false},
    BypassCase{"127.0.0.1/33", "127.0.0.1", false},
    BypassCase{"127.0.0.1", "127.0.0.10", false},
    BypassCase{"::1", "[::1]", true},
    BypassCase{"[::1]", "[::1]", true}));
// clang-format on

class FtpUpload : public BenchTest, public ::testing::WithParamInterface<int32_t> {
  protected:
    bool withFtp() const override { return true; }
};

// Stored under the request path, as the backup workflow names it.
TEST_P(FtpUpload, ArrivesWholeWithItsProgress) {
    int32_t size = GetParam();
    std::vector<int> percents;
    session()->uploadProgress = [&](int percent) { percents.push_back(percent); };
    std::string bytes = patternBytes(static_cast<size_t>(size), 77);
    ServerSession_setPath(session(), "77.pak");
    ServerSession_upload(session(), makeByteString(bytes).get());
    EXPECT_EQ(readFile(server_.uploadDir() / "77.pak"), bytes);

    if (size < 10000) {
        EXPECT_TRUE(percents.empty());
    } else {
        ASSERT_GE(percents.size(), 2u);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_GE(percents.front(), 0);
        EXPECT_EQ(percents[percents.size() - 2], 100);  // the last bytes
        EXPECT_EQ(percents.back(), 100);                // the call that ends the upload
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FtpUpload, ::testing::Values(0, 9999, 10000, 150000));
