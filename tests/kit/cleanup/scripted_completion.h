#pragma once

#include "kit/cleanup/text_completing.h"

#include <QList>
#include <QString>

namespace quillora::test {

// A language model that answers from a script and remembers what it was asked.
class ScriptedCompletion : public TextCompleting {
public:
    struct Request {
        QString instructions;
        QList<Exchange> examples;
        QString input;
        int maxTokens = 0;
    };

    explicit ScriptedCompletion(Completion<QString> reply = QString()) : reply(std::move(reply)) {}

    QCoro::Task<Completion<void>> prepare(QString instructions, QList<Exchange> examples, std::stop_token) override {
        prepared.append({std::move(instructions), std::move(examples), {}, 0});
        co_return {};
    }
    QCoro::Task<Completion<QString>> complete(QString instructions, QList<Exchange> examples, QString input,
                                              int maxTokens, std::stop_token) override {
        asked.append({std::move(instructions), std::move(examples), std::move(input), maxTokens});
        Completion<QString> replied = reply;
        co_return replied;
    }
    std::shared_ptr<ModelPin> pin() override {
        return std::make_shared<ModelPin>([] {});
    }

    Completion<QString> reply;
    QList<Request> prepared;
    QList<Request> asked;
};

}  // namespace quillora::test
