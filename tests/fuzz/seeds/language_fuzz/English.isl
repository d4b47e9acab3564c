; Quodra Image Converter, English
[FrmConvert]
Caption=Quodra Image Converter
BtnAdd.Caption=Add
BtnAdd.Hint=Add source files
ListViewFiles.Columns=Name||Size||Path
RadioGroupBright.Items=Increase||Decrease||No change
ComboBoxView.Items=Source||Converted||None||
.Hint = Main window
LabelWmSize.Caption=Size: 0 x 0
SpinEditDPI.Value=72
[FrmCusSel]
Caption=Custom selection
RadioGroupMode.Items=a||||b
[frmtextwatermark]
Caption=Text watermark
BtnOK.Caption=OK=Yes
[Messages]
MS_Error=Error
MS_Fail=Conversion failed
MS_Press=Processing
MS_ForGif=
