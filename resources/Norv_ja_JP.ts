<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>DoZode</name>
    <message>
        <source>Add Slice Set</source>
        <translation>スライスセット追加</translation>
    </message>
    <message>
        <source>Img Size in Pix</source>
        <translation>生成画像サイズ</translation>
    </message>
    <message>
        <source>Link C. Section</source>
        <translation>断面連動</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;The size of screen. Firstly, they should be so small as 256 to work quickly. When the settings, like obserbing direction, position of closs-section, and color range, are decided, it should be set larger as 1024 or so to get high resolution results.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>生成する画像のピクセルサイズ。最初は 256 程度の小さな値にしておき、諸条件(観察方向、断面位置、描画値の閾値等)が決まった時点で、高解像度の画像にするため 1024 程度の値にするのが良い。</translation>
    </message>
    <message>
        <source>There is no picture.</source>
        <translation>画像がありません。</translation>
    </message>
    <message>
        <source>Save Picture</source>
        <translation>画像の保存</translation>
    </message>
    <message>
        <source>PNG Pictures (*.png)</source>
        <translation>PNG 画像 (*.png)</translation>
    </message>
    <message>
        <source>The picture could not be saved to %1: %2</source>
        <translation>画像を %1 に保存できませんでした：%2</translation>
    </message>
    <message>
        <source>Scale Bar</source>
        <translation>スケールバー</translation>
    </message>
    <message>
        <source>Save Picture...</source>
        <translation>画像を保存...</translation>
    </message>
    <message>
        <source>Copy Picture</source>
        <translation>画像をコピー</translation>
    </message>
    <message>
        <source>Reset View</source>
        <translation>視点をリセット</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>全体表示</translation>
    </message>
    <message>
        <source>Colour Bar</source>
        <translation>カラーバー</translation>
    </message>
    <message>
        <source>Background...</source>
        <translation>背景色...</translation>
    </message>
    <message>
        <source>Background</source>
        <translation>背景色</translation>
    </message>
    <message>
        <source>Save Movie...</source>
        <translation>動画を保存...</translation>
    </message>
    <message>
        <source>Save Movie</source>
        <translation>動画を保存</translation>
    </message>
    <message>
        <source>Frames a turn</source>
        <translation>1回転のフレーム数</translation>
    </message>
    <message>
        <source>Degrees</source>
        <translation>回転角度</translation>
    </message>
    <message>
        <source>Rock (to +half and back to -half)</source>
        <translation>往復 (+半分まで回して -半分まで戻す)</translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation>垂直</translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation>水平</translation>
    </message>
    <message>
        <source>Axis</source>
        <translation>回転軸</translation>
    </message>
    <message>
        <source>Frames a second</source>
        <translation>毎秒フレーム数</translation>
    </message>
    <message>
        <source>Play once</source>
        <translation>1回だけ再生</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>参照...</translation>
    </message>
    <message>
        <source>File</source>
        <translation>ファイル</translation>
    </message>
    <message>
        <source>%1 x %2 pixels (the picture's size)</source>
        <translation>%1 x %2 ピクセル (生成画像サイズ)</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>サイズ</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>Stopped; nothing was written.</source>
        <translation>中止しました。ファイルは書かれていません。</translation>
    </message>
    <message>
        <source>A turn of 0 degrees shows nothing turning.</source>
        <translation>回転角度 0 では何も回りません。</translation>
    </message>
    <message>
        <source>Drawing frame 1 of %1...</source>
        <translation>%1 フレーム中 1 フレーム目を描画中...</translation>
    </message>
    <message>
        <source>Frame %1 of %2</source>
        <translation>%2 フレーム中 %1 フレーム目</translation>
    </message>
    <message>
        <source>Wrote %1</source>
        <translation>%1 を書きました</translation>
    </message>
    <message>
        <source>Movies (*.webp *.apng *.png *.gif *.mp4 *.webm)</source>
        <translation>動画 (*.webp *.apng *.png *.gif *.mp4 *.webm)</translation>
    </message>
</context>
<context>
    <name>SlicesCtrl</name>
    <message>
        <source>Color Scale: </source>
        <translation>色スケール</translation>
    </message>
    <message>
        <source>Cross Section</source>
        <translation>断面位置</translation>
    </message>
    <message>
        <source>Fix Dir.</source>
        <translation>断面方向固定</translation>
    </message>
    <message>
        <source>S Color</source>
        <translation>断面色</translation>
    </message>
    <message>
        <source>V Color</source>
        <translation>体積色</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>選択</translation>
    </message>
    <message>
        <source>Select Data Files</source>
        <translation>データファイル選択</translation>
    </message>
    <message>
        <source>Select Section Color</source>
        <translation>断面色選択</translation>
    </message>
    <message>
        <source>Select Volume Color</source>
        <translation>体積色選択</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>設定表示</translation>
    </message>
    <message>
        <source>Show C. Section</source>
        <translation>断面表示</translation>
    </message>
    <message>
        <source>Show Frame</source>
        <translation>枠表示</translation>
    </message>
    <message>
        <source>Show Volume</source>
        <translation>体積表示</translation>
    </message>
    <message>
        <source>Show Setup %1</source>
        <translation>設定%1表示</translation>
    </message>
    <message>
        <source>max</source>
        <translation>最大値</translation>
    </message>
    <message>
        <source>min</source>
        <translation>最小値</translation>
    </message>
    <message>
        <source>Out of memory at file %1 of %2: nothing was loaded.</source>
        <translation>%2 ファイル中 %1 番目でメモリが不足しました。何も読み込んでいません。</translation>
    </message>
    <message>
        <source>Stopped at file %1 of %2: the memory limit of %3 MB is reached (the stack needs about %4 MB; MemoryLimitMB in config.cfg sets the limit).</source>
        <translation>%2 ファイル中 %1 番目で停止しました。メモリ上限 %3 MB に達しました（スタック全体には約 %4 MB 必要です。上限は config.cfg の MemoryLimitMB で設定できます）。</translation>
    </message>
    <message>
        <source>Loading stopped after %1 of %2 files.</source>
        <translation>%2 ファイル中 %1 ファイルで読み込みを中止しました。</translation>
    </message>
    <message>
        <source>%1 not slice files</source>
        <translation>スライスファイルでないもの %1</translation>
    </message>
    <message>
        <source>%1 more on the debug log</source>
        <translation>ほか %1 件はデバッグログに</translation>
    </message>
    <message>
        <source>%1 of %2 slices skipped (%3): %4</source>
        <translation>%2 スライス中 %1 スライスを除外（%3）: %4</translation>
    </message>
    <message>
        <source>1 file</source>
        <translation>1 ファイル</translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation>%1 ファイル</translation>
    </message>
    <message>
        <source>%1 (left out)</source>
        <translation>%1（除外）</translation>
    </message>
    <message>
        <source>%1 as %2</source>
        <translation>%2 として %1</translation>
    </message>
    <message>
        <source> (refused: %1)</source>
        <translation>（読めなかった形式: %1）</translation>
    </message>
    <message>
        <source>%1 not regular files</source>
        <translation>通常ファイルでないもの %1</translation>
    </message>
    <message>
        <source>%1 unreadable</source>
        <translation>読めないもの %1</translation>
    </message>
    <message>
        <source>%1 of another size</source>
        <translation>サイズが異なるもの %1</translation>
    </message>
    <message>
        <source>%1 flat</source>
        <translation>値が一定のもの %1</translation>
    </message>
    <message>
        <source>%1 of %2 files skipped: %3</source>
        <translation>%2 ファイル中 %1 ファイルを除外しました：%3</translation>
    </message>
    <message>
        <source>Auto Window</source>
        <translation>自動ウィンドウ</translation>
    </message>
    <message>
        <source>Full Range</source>
        <translation>全範囲</translation>
    </message>
    <message>
        <source>Bone</source>
        <translation>骨</translation>
    </message>
    <message>
        <source>Soft Tissue</source>
        <translation>軟部組織</translation>
    </message>
    <message>
        <source>Lung</source>
        <translation>肺</translation>
    </message>
    <message>
        <source>Slab</source>
        <translation>スラブ</translation>
    </message>
    <message>
        <source>Slab thickness behind the cross-section, in slices (0: everything behind it)</source>
        <translation>断面の奥のスラブの厚さ（スライス数、0：奥すべて）</translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation>補間</translation>
    </message>
    <message>
        <source>Blend the four cells around each sample instead of taking the nearest</source>
        <translation>最も近いセルの代わりに、周囲の4セルを補間します</translation>
    </message>
    <message>
        <source>Voxel Size...</source>
        <translation>ボクセルサイズ...</translation>
    </message>
    <message>
        <source>Voxel Size</source>
        <translation>ボクセルサイズ</translation>
    </message>
    <message>
        <source>Voxel size x, y, z in millimetres (the spacing of columns, rows and slices):</source>
        <translation>ボクセルサイズ x, y, z（ミリメートル、列・行・スライスの間隔）：</translation>
    </message>
    <message>
        <source>Reduce...</source>
        <translation>縮小...</translation>
    </message>
    <message>
        <source>Reduce</source>
        <translation>縮小</translation>
    </message>
    <message>
        <source>Read at</source>
        <translation>読み込み倍率</translation>
    </message>
    <message>
        <source>Open at %1</source>
        <translation>%1で開く</translation>
    </message>
    <message>
        <source>1/1: full resolution, about %1 MB</source>
        <translation>1/1：全解像度、約%1 MB</translation>
    </message>
    <message>
        <source>1/%1: about %2 MB</source>
        <translation>1/%1：約%2 MB</translation>
    </message>
    <message>
        <source>1/%1, mean</source>
        <translation>1/%1、平均</translation>
    </message>
    <message>
        <source>Mean of each block (smoother; the largest value keeps small bright parts)</source>
        <translation>各ブロックの平均（滑らか。最大値なら小さく明るい部分が残ります）</translation>
    </message>
    <message>
        <source>Memory limit: %1 MB</source>
        <translation>メモリ上限：%1 MB</translation>
    </message>
    <message>
        <source>It fits opened at %1: about %2 MB.</source>
        <translation>%1で開けば収まります：約%2 MB。</translation>
    </message>
    <message>
        <source>Opened at 1/%1: each cell the largest of a block of %1 x %1 x %1</source>
        <translation>1/%1で開きました：各セルは%1 x %1 x %1ブロックの最大値</translation>
    </message>
    <message>
        <source>Opened at 1/%1: each cell the mean of a block of %1 x %1 x %1</source>
        <translation>1/%1で開きました：各セルは%1 x %1 x %1ブロックの平均</translation>
    </message>
    <message>
        <source>Crop...</source>
        <translation>切り抜き...</translation>
    </message>
    <message>
        <source>Full Box</source>
        <translation>ボックス全体</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>切り抜き</translation>
    </message>
    <message>
        <source>Columns (x)</source>
        <translation>列（x）</translation>
    </message>
    <message>
        <source>Rows (y)</source>
        <translation>行（y）</translation>
    </message>
    <message>
        <source>Slices (z)</source>
        <translation>スライス（z）</translation>
    </message>
    <message>
        <source>Cells drawn, first to last, counted from 0:</source>
        <translation>描画するセル（最初から最後まで、0から数える）：</translation>
    </message>
    <message>
        <source>to</source>
        <translation>～</translation>
    </message>
    <message>
        <source>%1 to %2 mm</source>
        <translation>%1～%2 mm</translation>
    </message>
    <message>
        <source>Projection</source>
        <translation>投影法</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>最大値</translation>
    </message>
    <message>
        <source>Minimum</source>
        <translation>最小値</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>平均値</translation>
    </message>
    <message>
        <source>Colour Map</source>
        <translation>カラーマップ</translation>
    </message>
    <message>
        <source>Load LUT...</source>
        <translation>LUTを読み込む...</translation>
    </message>
    <message>
        <source>Load LUT</source>
        <translation>LUTを読み込む</translation>
    </message>
    <message>
        <source>ImageJ colour tables (*.lut);;All files (*)</source>
        <translation>ImageJ カラーテーブル (*.lut);;すべてのファイル (*)</translation>
    </message>
    <message>
        <source>Projection: %1</source>
        <translation>投影法: %1</translation>
    </message>
    <message>
        <source>Colour map: %1</source>
        <translation>カラーマップ: %1</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>単色</translation>
    </message>
    <message>
        <source>Grey</source>
        <translation>グレー</translation>
    </message>
    <message>
        <source>Inverted Grey</source>
        <translation>反転グレー</translation>
    </message>
    <message>
        <source>Fire</source>
        <translation>ファイア</translation>
    </message>
    <message>
        <source>Ice</source>
        <translation>アイス</translation>
    </message>
    <message>
        <source>Viridis</source>
        <translation>Viridis</translation>
    </message>
    <message>
        <source>Magma</source>
        <translation>Magma</translation>
    </message>
    <message>
        <source>Inferno</source>
        <translation>Inferno</translation>
    </message>
    <message>
        <source>Plasma</source>
        <translation>Plasma</translation>
    </message>
    <message>
        <source>Cividis</source>
        <translation>Cividis</translation>
    </message>
</context>
<context>
    <name>ColourMap</name>
    <message>
        <source>%1 is not a colour table: %2</source>
        <translation>%1 はカラーテーブルではありません: %2</translation>
    </message>
    <message>
        <source>Cannot read the colour table %1: %2</source>
        <translation>カラーテーブル %1 を読めません: %2</translation>
    </message>
    <message>
        <source>%1 is not a colour table: it is larger than any (%2 bytes)</source>
        <translation>%1 はカラーテーブルではありません: 大きすぎます (%2 バイト)</translation>
    </message>
    <message>
        <source>row %1 is not numbers</source>
        <translation>%1 行目が数値ではありません</translation>
    </message>
    <message>
        <source>row %1 has %2 columns, not 3 or 4</source>
        <translation>%1 行目の列数が %2 です (3 または 4 が必要)</translation>
    </message>
    <message>
        <source>row %1 has %2 columns, the rows before it %3</source>
        <translation>%1 行目の列数 %2 が前の行 (%3) と違います</translation>
    </message>
    <message>
        <source>row %1 has a value outside 0 to 255</source>
        <translation>%1 行目に 0～255 の範囲外の値があります</translation>
    </message>
    <message>
        <source>more than 256 rows</source>
        <translation>256 行を超えています</translation>
    </message>
    <message>
        <source>%1 rows of colours, not 256</source>
        <translation>色の行が %1 行です (256 行が必要)</translation>
    </message>
    <message>
        <source>the header is cut short</source>
        <translation>ヘッダーが途中で切れています</translation>
    </message>
    <message>
        <source>it says it holds %1 colours</source>
        <translation>%1 色を含むと書かれています</translation>
    </message>
    <message>
        <source>its %1 colours are cut short</source>
        <translation>%1 色のデータが途中で切れています</translation>
    </message>
    <message>
        <source>it is larger than any</source>
        <translation>大きすぎます</translation>
    </message>
    <message>
        <source>it is neither 768 bytes of colours, nor NIH Image's layout, nor text</source>
        <translation>768 バイトの色データでも NIH Image 形式でもテキストでもありません</translation>
    </message>
</context>
</TS>
