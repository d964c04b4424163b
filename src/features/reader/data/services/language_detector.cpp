#include "features/reader/data/services/language_detector.h"

#include <QSet>

namespace {

// Common characters written differently in the two scripts, each form used by
// one script only; position i of one list is the counterpart of position i of
// the other. Characters the two scripts share (and Japanese kanji forms that
// match neither) count for nothing.
const char16_t kSimplifiedOnly[] = u"这们说国时会个为对发过经还样没现从进长开问关点学东车见话头听写书马门间让认识爱气实应觉体电题业动华边机无两种与万飞乐钱买卖语读请谁记许论变难处战总报达远运极亲钟级红线结给终纸鸟鱼龙图园场声张丽岁历妈吗义乡习广庆归当热灯农兴单员贵负质费资钢铁银错陆阳阴队际随险妇孙宁宝将尽层岛帮带庄怀态恋恶惊戏护担择损换数断显术杀权条来杨桥检欢残毕汉沟济满灭烟爷状独猎环画疗确礼离积称笔签类紧组细织绍绝统继续维罗职联肃胜脑脸节苏药获虽蛮衅补装视览计订讨议讯设证评词试诗详谈谢贝财货购赵轻较辆辈迁连选递适邮邻释钥钻铃锁闭闲闻阵陈隐须顶顺顾预领频颜风饭饮馆驶验鲁鸡黄";
const char16_t kTraditionalOnly[] = u"這們說國時會個為對發過經還樣沒現從進長開問關點學東車見話頭聽寫書馬門間讓認識愛氣實應覺體電題業動華邊機無兩種與萬飛樂錢買賣語讀請誰記許論變難處戰總報達遠運極親鐘級紅線結給終紙鳥魚龍圖園場聲張麗歲歷媽嗎義鄉習廣慶歸當熱燈農興單員貴負質費資鋼鐵銀錯陸陽陰隊際隨險婦孫寧寶將盡層島幫帶莊懷態戀惡驚戲護擔擇損換數斷顯術殺權條來楊橋檢歡殘畢漢溝濟滿滅煙爺狀獨獵環畫療確禮離積稱筆簽類緊組細織紹絕統繼續維羅職聯肅勝腦臉節蘇藥獲雖蠻釁補裝視覽計訂討議訊設證評詞試詩詳談謝貝財貨購趙輕較輛輩遷連選遞適郵鄰釋鑰鑽鈴鎖閉閒聞陣陳隱須頂順顧預領頻顏風飯飲館駛驗魯雞黃";

QSet<char16_t> markerSet(const char16_t *chars)
{
    QSet<char16_t> set;
    for (const char16_t *c = chars; *c; ++c)
        set.insert(*c);
    return set;
}

} // namespace

ChineseScript detectChineseScript(const QString &text)
{
    static const QSet<char16_t> simplified = markerSet(kSimplifiedOnly);
    static const QSet<char16_t> traditional = markerSet(kTraditionalOnly);
    int simplifiedCount = 0;
    int traditionalCount = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x4E00)
            continue;
        if (simplified.contains(unit))
            ++simplifiedCount;
        else if (traditional.contains(unit))
            ++traditionalCount;
    }
    if (simplifiedCount == 0 && traditionalCount == 0)
        return ChineseScript::unknown;
    return traditionalCount > simplifiedCount ? ChineseScript::traditional : ChineseScript::simplified;
}
