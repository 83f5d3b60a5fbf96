#pragma once

#include "FakeHttpServer.h"

#include <QStringList>

// Answers shaped like the real speech-to-text and LLM peers (OpenAI and Groq transcription, Anthropic
// messages, the Ollama server), for scripting a FakeHttpServer route:
//     peer.route(u"POST"_s, kAnthropicMessagesPath, anthropicMessage(u"Hello."_s));

inline const QString kAnthropicMessagesPath = QStringLiteral("/v1/messages");
inline const QString kGroqTranscriptionsPath = QStringLiteral("/openai/v1/audio/transcriptions");
inline const QString kOpenAiTranscriptionsPath = QStringLiteral("/v1/audio/transcriptions");
inline const QString kOllamaTagsPath = QStringLiteral("/api/tags");
inline const QString kOllamaChatPath = QStringLiteral("/api/chat");

// A message whose only content block is `text`, with a "usage" object unless `withUsage` is false.
[[nodiscard]] FakeHttpServer::Response anthropicMessage(const QString &text,
                                                        const QString &stopReason = QStringLiteral("end_turn"),
                                                        bool withUsage = true);
// {"type":"error","error":{"type":<type>,"message":<message>},"request_id":...}
[[nodiscard]] FakeHttpServer::Response anthropicError(int status, const QString &type, const QString &message);

// A transcription in the "json" response format; Groq adds its "x_groq" request id.
[[nodiscard]] FakeHttpServer::Response openAiTranscription(const QString &text);
[[nodiscard]] FakeHttpServer::Response groqTranscription(const QString &text);
// {"error":{"message":...,"type":...,"code":...}}, as both transcription services send them.
[[nodiscard]] FakeHttpServer::Response openAiStyleError(int status, const QString &type, const QString &code,
                                                        const QString &message);

// The model list: one entry per name, newest first.
[[nodiscard]] FakeHttpServer::Response ollamaTags(const QStringList &modelNames);
// A finished non-streaming chat answer; the metric fields are left out when `withMetrics` is false, as the
// server omits zero ones.
[[nodiscard]] FakeHttpServer::Response ollamaChat(const QString &content, const QString &doneReason = QStringLiteral("stop"),
                                                  bool withMetrics = true);
// {"error":<message>}
[[nodiscard]] FakeHttpServer::Response ollamaError(int status, const QString &message);

// A response with a raw body, for malformed answers.
[[nodiscard]] FakeHttpServer::Response rawResponse(int status, const QByteArray &body,
                                                   const QString &contentType = QStringLiteral("application/json"));
