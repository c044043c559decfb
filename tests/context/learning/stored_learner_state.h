#pragma once

namespace quillora::test {

// A learner state as the store writes it: two read dictations, a declined and two added terms, and
// one run that learned a term, held one back and skipped one.
inline constexpr const char* storedLearnerState =
    R"({"read":["0B2F6C1E-4A3D-4E5F-9A8B-7C6D5E4F3A2B@787000000.5","A@1.0"],"declined":["kubectl"],)"
    R"("added":[{"text":"Atlas","context":"11111111-2222-3333-4444-555555555555"},{"text":"Kubectl"}],)"
    R"("runs":[{"at":787051800.25,"events":[)"
    R"({"kind":"learned","text":"Atlas","heard":"at last","dictation":"0B2F6C1E-4A3D-4E5F-9A8B-7C6D5E4F3A2B",)"
    R"("context":"11111111-2222-3333-4444-555555555555"},)"
    R"({"kind":"heldBack","text":"Kate","heard":"Cate","dictation":"0B2F6C1E-4A3D-4E5F-9A8B-7C6D5E4F3A2B",)"
    R"("changed":2,"others":5},)"
    R"({"kind":"skipped","text":"high","dictation":"0B2F6C1E-4A3D-4E5F-9A8B-7C6D5E4F3A2B",)"
    R"("reason":"addedOrRemoved"}]}]})";

}  // namespace quillora::test
