/*
 * Sorts a finished Attempt into the VxHttpOutcome kept per thread, which vxHttpLastOutcome
 * returns, and words it for people. outcomeOf always copies the status and libcurl's code. On
 * failure it tests causes in a fixed order: the proxy, a bound, a status other than 200, a refused
 * answer, then libcurl's codes; the first that applies names the kind. text turns the kind and its
 * detail into a short phrase.
 */
#include "ogc/http/outcome.h"

#include <cctype>

namespace vxhttp {

// Each thread sees only its own last exchange; execute and vxHttpRequestFor write it.
thread_local VxHttpOutcome t_lastOutcome;

namespace {

// These libcurl codes count as TLS failures; any other code is sorted elsewhere.
bool isTlsError(CURLcode rc) {
    switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CRL_BADFILE: return true;
    default: return false;
    }
}

// libcurl's text for a code, as part of a sentence: "Unsupported protocol" reads
// "unsupported protocol", "SSL connect error" stays as it is.
std::string curlText(CURLcode rc) {
    // This code's text is replaced by a fixed phrase.
    if (rc == CURLE_TOO_MANY_REDIRECTS) return "too many redirects";
    std::string t = curl_easy_strerror(rc);
    // The first letter is lowered only when the second is lower case, so a leading acronym such as
    // "SSL" keeps its capitals.
    if (t.size() > 1 && std::isupper(static_cast<unsigned char>(t[0])) && std::islower(static_cast<unsigned char>(t[1])))
        t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
    return t;
}

}  // namespace

VxHttpOutcome outcomeOf(bool ok, const Attempt& a) {
    VxHttpOutcome o;
    o.status = a.status;
    o.curlCode = static_cast<int>(a.rc);
    if (ok) return o;
    // Indexed by the integer value of a.bound; the first entry stands for None, which never gets
    // here.
    const char* bounds[] = {"", "no progress within the time-out", "transfer too slow", "deadline exceeded",
                            "answer larger than the limit", "out of memory"};
    // Tested first: with a proxy, a refused connection or a 407 belongs to the proxy, not the
    // server. The detail prefers credentials, then the tunnel status, then refusal.
    if (a.proxied && (a.status == 407 || a.proxyStatus >= 300 || a.rc == CURLE_COULDNT_RESOLVE_PROXY ||
                      a.rc == CURLE_COULDNT_CONNECT || a.rc == CURLE_PROXY)) {
        // With a proxy, a refused connection is the proxy's: it connects to the server itself.
        o.kind = VxHttpOutcome::Proxy;
        if (a.status == 407 || a.proxyStatus == 407) o.detail = "the proxy asks for credentials";
        else if (a.proxyStatus >= 300) o.detail = "the proxy refused the tunnel with status " + std::to_string(a.proxyStatus);
        else if (a.rc == CURLE_COULDNT_CONNECT) o.detail = "connection refused";
        else o.detail = curlText(a.rc);
    } else if (a.bound != Bound::None) {
        // A stall is a time-out; every other bound is reported as Bound, with its phrase.
        o.kind = a.bound == Bound::Stall ? VxHttpOutcome::TimedOut : VxHttpOutcome::Bound;
        o.detail = bounds[static_cast<int>(a.bound)];
    } else if (a.status != 0 && a.status != 200 && a.rc == CURLE_OK) {
        o.kind = VxHttpOutcome::Status;
    } else if (!a.refused.empty()) {
        o.kind = VxHttpOutcome::AnswerRefused;
        o.detail = a.refused;
    } else if (a.rc == CURLE_COULDNT_CONNECT) {
        o.kind = VxHttpOutcome::Refused;
    } else if (a.rc == CURLE_COULDNT_RESOLVE_HOST || a.rc == CURLE_COULDNT_RESOLVE_PROXY) {
        o.kind = VxHttpOutcome::Unreachable;
        o.detail = curlText(a.rc);
    } else if (a.rc == CURLE_OPERATION_TIMEDOUT) {
        o.kind = VxHttpOutcome::TimedOut;
    } else if (isTlsError(a.rc)) {
        o.kind = VxHttpOutcome::Tls;
        o.detail = curlText(a.rc);
    } else if (a.rc == CURLE_ABORTED_BY_CALLBACK) {
        o.kind = VxHttpOutcome::Cancelled;
    } else {
        o.kind = VxHttpOutcome::Other;
        // With no libcurl failure and no other cause, the detail stays empty and text says
        // "failed".
        if (a.rc != CURLE_OK) o.detail = curlText(a.rc);
    }
    return o;
}

}  // namespace vxhttp

VxHttpOutcome vxHttpLastOutcome() { return vxhttp::t_lastOutcome; }

// Kinds with a fixed meaning get a fixed phrase; Bound and AnswerRefused are their detail alone.
std::string VxHttpOutcome::text() const {
    switch (kind) {
    case Success: return std::string();
    case Status: return "HTTP status " + std::to_string(status);
    case Refused: return "connection refused";
    case Unreachable: return "host not reached: " + detail;
    case TimedOut: return "timed out";
    case Bound: return detail;
    case Tls: return "TLS: " + detail;
    case AnswerRefused: return detail;
    case Cancelled: return "cancelled";
    case InvalidUrl: return "not an http or https URL";
    case Proxy: return "proxy: " + detail;
    case Other: break;
    }
    return detail.empty() ? std::string("failed") : detail;
}
