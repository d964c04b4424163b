/*
 * Layers the buffered calls on send(): get() fills a request for fetch(), which collects the
 * streamed body.
 */
#include "core/network/http_client.h"

QCoro::Task<HttpResponse> HttpClient::fetch(HttpRequest request)
{
    // Owned by this coroutine, so the response outlives the wait in readAll().
    std::unique_ptr<HttpStreamedResponse> streamed = co_await send(request);
    HttpResponse response;
    response.head = streamed->head();
    response.body = co_await streamed->readAll();
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, QList<QPair<QByteArray, QByteArray>> headers)
{
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    const HttpResponse response = co_await fetch(request);
    co_return response;
}
