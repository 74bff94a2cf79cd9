/*
 * Creates, replaces and frees libcurl transfer handles, grows header lists, and turns result codes
 * into text. Creating a handle first runs the process-wide libcurl setup, so no handle made here
 * precedes it. Failures to obtain a handle or list node surface as CurlSetupError.
 */
#include "platform/net/CurlEasy.h"

#include <mutex>

namespace kv {

namespace {
void globalInit() {
    static std::once_flag once;
    // Threads that build their first handles at the same moment wait here until the one running
    // the setup has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

QString curlCodeText(CURLcode code) {
    return QString::fromUtf8(curl_easy_strerror(code));
}

QString curlCodeClassText(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return QStringLiteral("no se encontró el nombre del servidor");
    case CURLE_COULDNT_CONNECT: return QStringLiteral("no se pudo conectar con el servidor");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("el certificado del servidor no es de confianza o no corresponde a su nombre");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return QStringLiteral("falló la negociación TLS con el servidor");
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("se agotó el tiempo de espera");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return QStringLiteral("la conexión se interrumpió o el servidor respondió de forma no válida");
    case CURLE_BAD_CONTENT_ENCODING: return QStringLiteral("el cuerpo comprimido de la respuesta no se pudo descomprimir");
    case CURLE_FILESIZE_EXCEEDED: return QStringLiteral("la respuesta supera el límite de tamaño");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return QStringLiteral("la dirección no es válida");
    case CURLE_OUT_OF_MEMORY: return QStringLiteral("memoria insuficiente");
    // Codes without a case land here, CURLE_OK included, so ask only about a failed transfer.
    // CURLE_TOO_MANY_REDIRECTS, for example, gets this general text.
    default: return QStringLiteral("falló la transferencia HTTP");
    }
}

CurlEasy::CurlEasy() {
    globalInit();
    m_handle = curl_easy_init();
    if (!m_handle)
        throw CurlSetupError("libcurl no pudo crear un manejador de transferencia");
}

CurlEasy::~CurlEasy() {
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
    // Without this test, self-assignment would free the handle and then store the dangling pointer
    // back.
    if (this != &other) {
        if (m_handle)
            curl_easy_cleanup(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void CurlHeaderList::append(const QByteArray& line) {
    // libcurl copies the text, so the line may die after the call. On failure it returns null and
    // leaves the old list intact; keeping the result apart from m_list lets the destructor still
    // free the earlier lines.
    curl_slist* next = curl_slist_append(m_list, line.constData());
    if (!next)
        throw CurlSetupError("memoria insuficiente al preparar los encabezados de la petición");
    m_list = next;
}

} // namespace kv
