#include "ml/decoder/qwen3_model.h"
#include "ml/nn/layers.h"
#include "ml/quantization.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillora::ml {
namespace {

// A norm-like leaf that is neither kind of linear layer.
class Scale : public Layer {
public:
    Scale() { setParameter("weight", Array::full({4}, 1.0f)); }
    [[nodiscard]] Array forward(const Array& x) const override { return x; }
};

std::shared_ptr<Module> block(unsigned seed) {
    auto attention = std::make_shared<Module>();
    attention->setModule("q_proj", std::make_shared<QuantizedLinear>(
                                       quantize(Array::fromFloats(test::randomFloats(8 * 64, seed), {8, 64}), 64, 4)));
    attention->setModule("v_proj",
                         std::make_shared<Linear>(Array::zeros({8, 64}, Dtype::f32), Array::zeros({8}, Dtype::f32)));
    auto layer = std::make_shared<Module>();
    layer->setModule("self_attn", attention);
    layer->setModule("norm", std::make_shared<Scale>());
    return layer;
}

std::shared_ptr<Module> model() {
    auto inner = std::make_shared<Module>();
    inner->setModules("layers", {block(1), block(2)});
    auto root = std::make_shared<Module>();
    root->setModule("model", inner);
    return root;
}

std::vector<std::string> paths(const std::vector<std::pair<std::string, ModulePtr>>& leaves) {
    std::vector<std::string> names;
    for (const auto& [path, module] : leaves) names.push_back(path);
    return names;
}

TEST(ModuleTree, NamesEveryLeafByItsDottedPathWithListIndices) {
    const auto root = model();
    EXPECT_EQ(paths(root->leafModules()),
              (std::vector<std::string>{"model.layers.0.self_attn.q_proj", "model.layers.0.self_attn.v_proj",
                                        "model.layers.0.norm", "model.layers.1.self_attn.q_proj",
                                        "model.layers.1.self_attn.v_proj", "model.layers.1.norm"}));
    std::vector<std::string> parameterPaths;
    for (const auto& [path, array] : root->parameters()) parameterPaths.push_back(path);
    EXPECT_EQ(parameterPaths.front(), "model.layers.0.self_attn.q_proj.weight");
    EXPECT_NE(std::find(parameterPaths.begin(), parameterPaths.end(), "model.layers.1.self_attn.v_proj.bias"),
              parameterPaths.end());
    EXPECT_NE(std::find(parameterPaths.begin(), parameterPaths.end(), "model.layers.0.self_attn.q_proj.scales"),
              parameterPaths.end());
}

TEST(ModuleTree, TellsQuantizedLinearFromLinearAndOtherLeaves) {
    const auto root = model();
    const auto q = root->moduleAt("model.layers.1.self_attn.q_proj");
    const auto v = root->moduleAt("model.layers.1.self_attn.v_proj");
    const auto norm = root->moduleAt("model.layers.1.norm");
    ASSERT_TRUE(q && v && norm);
    // A quantized layer also counts as a linear one, so callers ask for the quantized kind first.
    EXPECT_NE(dynamic_cast<QuantizedLinear*>(q.get()), nullptr);
    EXPECT_NE(dynamic_cast<Linear*>(q.get()), nullptr);
    EXPECT_EQ(dynamic_cast<QuantizedLinear*>(v.get()), nullptr);
    EXPECT_NE(dynamic_cast<Linear*>(v.get()), nullptr);
    EXPECT_EQ(dynamic_cast<Linear*>(norm.get()), nullptr);
    // The logical shape of the quantized layer is the unpacked one.
    EXPECT_EQ(dynamic_cast<Linear&>(*q).inputWidth(), 64);
    EXPECT_EQ(dynamic_cast<Linear&>(*q).outputWidth(), 8);
}

TEST(ModuleTree, ReplacesALeafByPathAndPutsTheOriginalBack) {
    const auto root = model();
    const std::string path = "model.layers.1.self_attn.q_proj";
    const auto original = root->moduleAt(path);
    const auto replacement = std::make_shared<Scale>();
    ASSERT_TRUE(root->replaceModule(path, replacement));
    EXPECT_EQ(root->moduleAt(path), replacement);
    EXPECT_NE(root->moduleAt("model.layers.0.self_attn.q_proj"), replacement);
    ASSERT_TRUE(root->replaceModule(path, original));
    EXPECT_EQ(root->moduleAt(path), original);
}

TEST(ModuleTree, RefusesToReplaceAPathThatIsNotThere) {
    const auto root = model();
    for (const char* path : {"model.layers.2.self_attn.q_proj", "model.layers.01.norm", "model.layers",
                             "model.layers.x.norm", "model.layers.0.mlp.up_proj", "", "model..layers"}) {
        SCOPED_TRACE(path);
        const auto result = root->replaceModule(path, std::make_shared<Scale>());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, TensorError::Code::noModule);
        EXPECT_EQ(root->moduleAt(path), nullptr);
    }
    EXPECT_EQ(root->leafModules().size(), 6u);
}

TEST(ModuleTree, UpdatesParametersFromNestedKeysIncludingNewOnesItDeclares) {
    const auto root = model();
    const auto v = root->moduleAt("model.layers.0.self_attn.v_proj");
    v->setParameter("lora_a", Array::zeros({64, 2}, Dtype::f32));
    const Array weight = Array::full({8, 64}, 2.0f);
    const Array loraA = Array::full({64, 2}, 0.5f);
    const auto tree = ParameterTree::fromFlat(
        {{"model.layers.0.self_attn.v_proj.weight", weight}, {"model.layers.0.self_attn.v_proj.lora_a", loraA}});
    ASSERT_TRUE(root->update(tree));
    EXPECT_EQ(v->parameter("weight")->toFloats(), weight.toFloats());
    EXPECT_EQ(v->parameter("lora_a")->toFloats(), loraA.toFloats());
}

TEST(ModuleTree, RefusesUnknownKeysAndChangesNothing) {
    const auto root = model();
    const auto v = root->moduleAt("model.layers.0.self_attn.v_proj");
    const auto before = v->parameter("weight")->toFloats();
    for (const char* unknown :
         {"model.layers.1.self_attn.q_proj.lora_a", "model.layers.7.norm.weight", "model.layers.0.self_attn.weight",
          "model.layers.0.self_attn.v_proj.weight.extra", "model.decoder.weight", "model.layers.0"}) {
        SCOPED_TRACE(unknown);
        // A known key first, so a partial update would show.
        const auto result = root->update(
            ParameterTree::fromFlat({{"model.layers.0.self_attn.v_proj.weight", Array::full({8, 64}, 3.0f)},
                                     {unknown, Array::zeros({2}, Dtype::f32)}}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, TensorError::Code::unknownParameter);
        EXPECT_EQ(v->parameter("weight")->toFloats(), before);
    }
}

TEST(ModuleTree, LayersRunAfterAParameterUpdate) {
    auto layer = std::make_shared<Linear>(Array::zeros({3, 2}, Dtype::f32));
    ASSERT_TRUE(layer->update(
        ParameterTree::fromFlat({{"weight", Array::fromFloats(std::vector<float>{1, 0, 0, 1, 1, 1}, {3, 2})}})));
    EXPECT_EQ(layer->forward(Array::fromFloats(std::vector<float>{2, 5}, {1, 2})).toFloats(),
              (std::vector<float>{2, 5, 7}));
}

// The norm keeps its weight widened to f32 between calls, and must not keep a replaced one.
TEST(ModuleTree, ANormRunsWithItsWeightAfterAParameterUpdate) {
    RMSNorm norm(Array::full({2}, 1.0f).astype(Dtype::bf16), 0.0f);
    const Array x = Array::fromFloats(std::vector<float>{3, 4}, {1, 2});
    const float inverse = 1.0f / std::sqrt(12.5f);
    EXPECT_EQ(norm.forward(x).toFloats(), (std::vector<float>{3 * inverse, 4 * inverse}));
    ASSERT_TRUE(norm.update(ParameterTree::fromFlat({{"weight", Array::full({2}, 2.0f).astype(Dtype::bf16)}})));
    EXPECT_EQ(norm.forward(x).toFloats(), (std::vector<float>{3 * inverse * 2, 4 * inverse * 2}));
}

TEST(LoadLinear, BuildsTheQuantizedKindExactlyWhenScalesExist) {
    const QuantizedTensor q = quantize(Array::fromFloats(test::randomFloats(16 * 128, 3), {16, 128}), 64, 8);
    const std::map<std::string, Array> tensors{{"a.weight", q.weight},
                                               {"a.scales", q.scales},
                                               {"a.biases", q.biases},
                                               {"b.weight", Array::zeros({16, 128}, Dtype::bf16)},
                                               {"b.bias", Array::zeros({16}, Dtype::bf16)},
                                               {"c.weight", q.weight},
                                               {"c.scales", q.scales}};
    const auto a = loadLinear(tensors, "a", 64, 8);
    ASSERT_TRUE(a);
    EXPECT_NE(dynamic_cast<QuantizedLinear*>(a->get()), nullptr);
    EXPECT_EQ((*a)->inputWidth(), 128);
    const auto b = loadLinear(tensors, "b", 64, 8);
    ASSERT_TRUE(b);
    EXPECT_EQ(dynamic_cast<QuantizedLinear*>(b->get()), nullptr);
    EXPECT_TRUE((*b)->bias().has_value());

    // Packed width inconsistent with the bits, a missing biases table, a missing layer.
    EXPECT_EQ(loadLinear(tensors, "a", 64, 4).error().code, TensorError::Code::shapeMismatch);
    EXPECT_EQ(loadLinear(tensors, "a", 32, 8).error().code, TensorError::Code::shapeMismatch);
    EXPECT_EQ(loadLinear(tensors, "c", 64, 8).error().code, TensorError::Code::noModule);
    EXPECT_EQ(loadLinear(tensors, "d", 64, 8).error().code, TensorError::Code::noModule);
}

TEST(Embedding, QuantizedTableLooksUpRowsAndServesAsTheOutputLayer) {
    const Array table = Array::fromFloats(test::randomFloats(32 * 64, 8), {32, 64});
    const QuantizedTensor q = quantize(table, 64, 4, Dtype::f32);
    const QuantizedEmbedding quantized(q);
    const Embedding plain(dequantize(q));
    const Array ids = Array::fromTokens(std::vector<std::int32_t>{3, 31});
    EXPECT_EQ(quantized.lookup(ids).toFloats(), plain.lookup(ids).toFloats());
    const Array h = Array::fromFloats(test::randomFloats(64, 9), {1, 64});
    EXPECT_LT(test::nmse(plain.asLinear(h).toFloats(), quantized.asLinear(h).toFloats()), test::kIntegerProductNmse);
}

}  // namespace
}  // namespace quillora::ml
